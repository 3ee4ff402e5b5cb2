#include "platform/windows/wasapi_audio_input.hpp"

// clang-format off
#include <windows.h>
#include <initguid.h>  // gives storage to the property keys and class ids of the headers below
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log.hpp"
#include "platform/windows/wide_text.hpp"

namespace velno::platform {

namespace {

constexpr std::string_view kTarget = "velno_lib::audio::stream";
// The audio engine wakes the capture thread once per period (10 ms on Windows, about that
// under wine); the buffer holds ten periods so a late wake-up loses nothing.
constexpr REFERENCE_TIME kBufferDuration = 1'000'000;  // 100 ns units: 100 ms
// A stream that died may stop signalling: look at it at least this often.
constexpr DWORD kPollMillis = 100;
// Starting or stopping a client takes milliseconds; the limit only keeps a hung audio service
// from hanging the audio worker.
constexpr std::chrono::seconds kServiceTimeout{5};

/// Owns one COM reference.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() { reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com(Com&& other) noexcept : ptr_{std::exchange(other.ptr_, nullptr)} {}
  Com& operator=(Com&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  T* operator->() const { return ptr_; }
  T* get() const { return ptr_; }
  T** put() {
    reset();
    return &ptr_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

/// Memory the audio service allocated for us.
struct CoTaskFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};
template <class T>
using CoTaskPtr = std::unique_ptr<T, CoTaskFree>;

struct HandleClose {
  void operator()(HANDLE h) const {
    if (h != nullptr) CloseHandle(h);
  }
};
using HandlePtr = std::unique_ptr<void, HandleClose>;

std::string hresult_text(std::string_view call, HRESULT hr) {
  const char* name = nullptr;
  switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED: name = "the audio device is no longer available"; break;
    case AUDCLNT_E_SERVICE_NOT_RUNNING: name = "the audio service is not running"; break;
    case AUDCLNT_E_UNSUPPORTED_FORMAT: name = "unsupported format"; break;
    case AUDCLNT_E_DEVICE_IN_USE: name = "the device is in exclusive use"; break;
    case AUDCLNT_E_ENDPOINT_CREATE_FAILED: name = "the endpoint could not be created"; break;
    case AUDCLNT_E_RESOURCES_INVALIDATED: name = "the audio resources were invalidated"; break;
    case E_OUTOFMEMORY: name = "out of memory"; break;
    case E_INVALIDARG: name = "invalid argument"; break;
    case static_cast<HRESULT>(0x80070490): name = "element not found"; break;  // HRESULT of ERROR_NOT_FOUND
    default: break;
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text{call};
  text += ": ";
  if (name != nullptr) {
    text += name;
    text += " (";
    text += code;
    text += ")";
  } else {
    text += code;
  }
  return text;
}

/// Joins the multithreaded apartment for one call. A thread that already lives in a
/// single-threaded apartment is served there: the audio objects work in both.
class ComApartment {
 public:
  ComApartment() : result_{CoInitializeEx(nullptr, COINIT_MULTITHREADED)} {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  ServiceResult<void> check() const {
    if (SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE) return {};
    return service_error(hresult_text("CoInitializeEx", result_));
  }

 private:
  HRESULT result_;
};

ServiceResult<Com<IMMDeviceEnumerator>> make_enumerator() {
  Com<IMMDeviceEnumerator> enumerator;
  const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      enumerator.put_void());
  if (FAILED(hr)) return service_error(hresult_text("CoCreateInstance(MMDeviceEnumerator)", hr));
  return enumerator;
}

ServiceResult<std::wstring> endpoint_id(IMMDevice& device) {
  LPWSTR raw = nullptr;
  const HRESULT hr = device.GetId(&raw);
  if (FAILED(hr) || raw == nullptr) return service_error(hresult_text("IMMDevice::GetId", hr));
  CoTaskPtr<wchar_t> owned{raw};
  return std::wstring{owned.get()};
}

ServiceResult<std::string> friendly_name(IMMDevice& device) {
  Com<IPropertyStore> properties;
  HRESULT hr = device.OpenPropertyStore(STGM_READ, properties.put());
  if (FAILED(hr)) return service_error(hresult_text("IMMDevice::OpenPropertyStore", hr));
  PROPVARIANT value;
  PropVariantInit(&value);
  hr = properties->GetValue(PKEY_Device_FriendlyName, &value);
  if (FAILED(hr)) return service_error(hresult_text("IPropertyStore::GetValue(PKEY_Device_FriendlyName)", hr));
  std::optional<std::string> name;
  if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) name = win::to_utf8(value.pwszVal);
  PropVariantClear(&value);
  if (!name || name->empty()) return service_error("the endpoint has no friendly name");
  return *name;
}

/// The classic format tag a format stands for, also when it is written as an extensible
/// format (whose sub-formats for the classic tags are {tag-0000-0010-8000-00AA00389B71});
/// 0 for a sub-format of any other kind.
WORD format_tag(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return format.wFormatTag;
  if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return 0;
  const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;
  static constexpr unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  if (sub.Data2 != 0 || sub.Data3 != 0x0010 || std::memcmp(sub.Data4, kTail, sizeof kTail) != 0 || sub.Data1 > 0xFFFF) {
    return 0;
  }
  return static_cast<WORD>(sub.Data1);
}

GUID subformat_of(WORD tag) {
  GUID sub{tag, 0, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  return sub;
}

bool is_pcm16(const WAVEFORMATEX& format) {
  if (format_tag(format) != WAVE_FORMAT_PCM || format.wBitsPerSample != 16) return false;
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return true;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).Samples.wValidBitsPerSample == 16;
}

bool is_float32(const WAVEFORMATEX& format) {
  return format_tag(format) == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32;
}

DWORD channel_mask_of(const WAVEFORMATEX& format) {
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22) return 0;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).dwChannelMask;
}

struct Client {
  Com<IAudioClient> audio;
  CoTaskPtr<WAVEFORMATEX> mix;
};

/// Activates an audio client on the endpoint and reads its mix format. Caller's apartment.
ServiceResult<Client> activate(const std::wstring& id) {
  auto enumerator = make_enumerator();
  if (!enumerator) return service_error(std::move(enumerator.error()));
  Com<IMMDevice> device;
  HRESULT hr = (*enumerator)->GetDevice(id.c_str(), device.put());
  if (FAILED(hr)) return service_error(hresult_text("IMMDeviceEnumerator::GetDevice", hr));
  Client client;
  hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.audio.put_void());
  if (FAILED(hr)) return service_error(hresult_text("IMMDevice::Activate(IAudioClient)", hr));
  WAVEFORMATEX* mix = nullptr;
  hr = client.audio->GetMixFormat(&mix);
  if (FAILED(hr) || mix == nullptr) return service_error(hresult_text("IAudioClient::GetMixFormat", hr));
  client.mix.reset(mix);
  return client;
}

// ---------------------------------------------------------------------------------------
// Streams: one capture thread each, which creates, runs and releases every COM object of the
// stream, so nothing of it crosses apartments.

class WasapiInputStream final : public InputStream {
 public:
  WasapiInputStream(std::wstring endpoint, StreamConfig config, SampleFormat format, DataCallback on_data,
                    ErrorCallback on_error)
      : endpoint_{std::move(endpoint)},
        config_{config},
        format_{format},
        on_data_{std::move(on_data)},
        on_error_{std::move(on_error)} {}

  ~WasapiInputStream() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lock{mutex_};
        request_ = Request::stop;
      }
      changed_.notify_all();
      SetEvent(stop_event_.get());
      // No callback runs once the thread has ended.
      thread_.join();
    }
    on_data_ = nullptr;
    on_error_ = nullptr;
  }
  WasapiInputStream(const WasapiInputStream&) = delete;
  WasapiInputStream& operator=(const WasapiInputStream&) = delete;

  /// Starts the capture thread and waits for it to set the client up.
  ServiceResult<void> build() {
    stop_event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event_) return service_error(win::system_error_text("CreateEventW", GetLastError()));
    std::promise<ServiceResult<void>> built;
    auto outcome = built.get_future();
    thread_ = std::thread{[this, built = std::move(built)]() mutable { run(built); }};
    auto result = outcome.get();
    if (!result) {
      thread_.join();  // the thread ends at once after a failed set-up
      return result;
    }
    return {};
  }

  ServiceResult<void> play() override {
    std::unique_lock lock{mutex_};
    if (request_ != Request::none) return service_error("the stream was already started");
    request_ = Request::play;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kServiceTimeout, [&] { return play_outcome_.has_value(); })) {
      return service_error("IAudioClient::Start: timed out");
    }
    return *play_outcome_;
  }

 private:
  enum class Request : std::uint8_t { none, play, stop };

  struct Objects {
    Client client;
    Com<IAudioCaptureClient> capture;
    HandlePtr buffer_event;
  };

  void run(std::promise<ServiceResult<void>>& built) {
    ComApartment apartment;
    if (auto joined = apartment.check(); !joined) {
      built.set_value(service_error(std::move(joined.error())));
      return;
    }
    Objects objects;
    auto ready = set_up(objects);
    const bool ok = ready.has_value();
    built.set_value(std::move(ready));
    if (!ok) return;

    {
      std::unique_lock lock{mutex_};
      changed_.wait(lock, [&] { return request_ != Request::none; });
      if (request_ == Request::stop) return;
    }
    const HRESULT hr = objects.client.audio->Start();
    {
      std::lock_guard lock{mutex_};
      play_outcome_ = FAILED(hr) ? ServiceResult<void>{service_error(hresult_text("IAudioClient::Start", hr))}
                                 : ServiceResult<void>{};
    }
    changed_.notify_all();
    if (FAILED(hr)) return;

    capture(objects);
    objects.client.audio->Stop();
  }

  ServiceResult<void> set_up(Objects& objects) {
    if (format_ != SampleFormat::f32 && format_ != SampleFormat::i16) {
      return service_error("sample format " + std::string{sample_format_name(format_)} +
                           " cannot be captured from WASAPI");
    }
    if (config_.channels == 0 || config_.sample_rate == 0) {
      return service_error("invalid stream configuration: " + std::to_string(config_.channels) + " channels, " +
                           std::to_string(config_.sample_rate) + " Hz");
    }
    auto client = activate(endpoint_);
    if (!client) return service_error(std::move(client.error()));
    objects.client = std::move(*client);
    const WAVEFORMATEX& mix = *objects.client.mix;

    const WORD bits = format_ == SampleFormat::i16 ? 16 : 32;
    WAVEFORMATEXTENSIBLE wanted{};
    wanted.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wanted.Format.nChannels = config_.channels;
    wanted.Format.nSamplesPerSec = config_.sample_rate;
    wanted.Format.wBitsPerSample = bits;
    wanted.Format.nBlockAlign = static_cast<WORD>(config_.channels * bits / 8);
    wanted.Format.nAvgBytesPerSec = config_.sample_rate * wanted.Format.nBlockAlign;
    wanted.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wanted.Samples.wValidBitsPerSample = bits;
    if (mix.nChannels == config_.channels) {
      wanted.dwChannelMask = channel_mask_of(mix);
    } else if (config_.channels == 1) {
      wanted.dwChannelMask = SPEAKER_FRONT_CENTER;
    } else if (config_.channels == 2) {
      wanted.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    }
    wanted.SubFormat = subformat_of(format_ == SampleFormat::i16 ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT);

    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
    const bool same_as_mix = mix.nChannels == config_.channels && mix.nSamplesPerSec == config_.sample_rate &&
                             (format_ == SampleFormat::i16 ? is_pcm16(mix) : is_float32(mix));
    // Shared mode takes the mix format as it is; anything else the engine converts for us.
    if (!same_as_mix) flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    HRESULT hr =
        objects.client.audio->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, &wanted.Format, nullptr);
    if (FAILED(hr)) return service_error(hresult_text("IAudioClient::Initialize", hr));

    objects.buffer_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!objects.buffer_event) return service_error(win::system_error_text("CreateEventW", GetLastError()));
    hr = objects.client.audio->SetEventHandle(objects.buffer_event.get());
    if (FAILED(hr)) return service_error(hresult_text("IAudioClient::SetEventHandle", hr));
    hr = objects.client.audio->GetService(__uuidof(IAudioCaptureClient), objects.capture.put_void());
    if (FAILED(hr)) return service_error(hresult_text("IAudioClient::GetService(IAudioCaptureClient)", hr));
    return {};
  }

  /// Delivers every packet until the stream is released or fails.
  void capture(Objects& objects) {
    HANDLE handles[2] = {stop_event_.get(), objects.buffer_event.get()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, kPollMillis);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_FAILED) {
        fail(win::system_error_text("WaitForMultipleObjects", GetLastError()));
        break;
      }
      auto drained = drain(*objects.capture.get());
      if (drained && *drained == 0) drained = check_alive(*objects.client.audio.get());
      if (!drained) {
        fail(std::move(drained.error()));
        break;
      }
    }
    // A failed stream delivers nothing more, but stays until it is released.
    WaitForSingleObject(stop_event_.get(), INFINITE);
  }

  /// Delivers the packets waiting; answers how many there were.
  ServiceResult<std::size_t> drain(IAudioCaptureClient& capture) {
    for (std::size_t packets = 0;; ++packets) {
      UINT32 pending = 0;
      HRESULT hr = capture.GetNextPacketSize(&pending);
      if (FAILED(hr)) return service_error(hresult_text("IAudioCaptureClient::GetNextPacketSize", hr));
      if (pending == 0) return packets;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      hr = capture.GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return packets;
      if (FAILED(hr)) return service_error(hresult_text("IAudioCaptureClient::GetBuffer", hr));
      deliver(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
      hr = capture.ReleaseBuffer(frames);
      if (FAILED(hr)) return service_error(hresult_text("IAudioCaptureClient::ReleaseBuffer", hr));
    }
  }

  /// A wake-up without data: asks the client whether its endpoint is still there. Wine 8's
  /// capture client keeps answering "no packet" for an endpoint that is gone; only the
  /// client's own calls report it.
  static ServiceResult<std::size_t> check_alive(IAudioClient& client) {
    UINT32 padding = 0;
    const HRESULT hr = client.GetCurrentPadding(&padding);
    if (FAILED(hr)) return service_error(hresult_text("IAudioClient::GetCurrentPadding", hr));
    return 0;
  }

  void deliver(const BYTE* data, UINT32 frames, bool silent) {
    const std::size_t samples = static_cast<std::size_t>(frames) * config_.channels;
    if (samples == 0) return;
    // A silent packet's bytes mean nothing: the engine says "silence" instead of writing it.
    if (format_ == SampleFormat::i16) {
      on_data_(SampleBuffer{typed<std::int16_t>(silent ? nullptr : data, samples, scratch_i16_)});
    } else {
      on_data_(SampleBuffer{typed<float>(silent ? nullptr : data, samples, scratch_f32_)});
    }
  }

  /// The samples as T, copied only when the buffer is not aligned for T; zeros for nullptr.
  template <class T>
  static std::span<const T> typed(const BYTE* data, std::size_t samples, std::vector<T>& scratch) {
    if (data != nullptr && reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
      return {reinterpret_cast<const T*>(data), samples};
    }
    scratch.assign(samples, T{});
    if (data != nullptr) std::memcpy(scratch.data(), data, samples * sizeof(T));
    return {scratch.data(), samples};
  }

  void fail(std::string text) {
    log::debug(kTarget, "capture stream failed", {log::value("error", text)});
    if (on_error_) on_error_(text);
  }

  const std::wstring endpoint_;
  const StreamConfig config_;
  const SampleFormat format_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  HandlePtr stop_event_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Request request_ = Request::none;
  std::optional<ServiceResult<void>> play_outcome_;
  // Capture thread only.
  std::vector<std::int16_t> scratch_i16_;
  std::vector<float> scratch_f32_;
  std::thread thread_;  // declared last: every member it uses exists before it starts
};

class WasapiInputDevice final : public InputDevice {
 public:
  WasapiInputDevice(std::wstring id, ServiceResult<std::string> name) : id_{std::move(id)}, name_{std::move(name)} {}

  ServiceResult<std::string> name() const override { return name_; }

  ServiceResult<InputConfig> default_input_config() const override {
    ComApartment apartment;
    if (auto joined = apartment.check(); !joined) return service_error(std::move(joined.error()));
    auto client = activate(id_);
    if (!client) return service_error(std::move(client.error()));
    const WAVEFORMATEX& mix = *client->mix;
    // A 16-bit mix is taken as it is; any other is asked for as float and the engine converts.
    const SampleFormat format = is_pcm16(mix) ? SampleFormat::i16 : SampleFormat::f32;
    return InputConfig{mix.nChannels, mix.nSamplesPerSec, format};
  }

  ServiceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                 DataCallback on_data,
                                                                 ErrorCallback on_error) const override {
    auto stream = std::make_unique<WasapiInputStream>(id_, config, format, std::move(on_data), std::move(on_error));
    if (auto built = stream->build(); !built) return service_error(std::move(built.error()));
    return std::unique_ptr<InputStream>{std::move(stream)};
  }

 private:
  std::wstring id_;
  ServiceResult<std::string> name_;
};

}  // namespace

WasapiAudioInput::WasapiAudioInput() {
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) mta_usage_ = cookie;
}

WasapiAudioInput::~WasapiAudioInput() {
  if (mta_usage_ != nullptr) CoDecrementMTAUsage(static_cast<CO_MTA_USAGE_COOKIE>(mta_usage_));
}

ServiceResult<std::vector<std::unique_ptr<InputDevice>>> WasapiAudioInput::input_devices() {
  ComApartment apartment;
  if (auto joined = apartment.check(); !joined) return service_error(std::move(joined.error()));
  auto enumerator = make_enumerator();
  if (!enumerator) return service_error(std::move(enumerator.error()));
  Com<IMMDeviceCollection> collection;
  HRESULT hr = (*enumerator)->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
  if (FAILED(hr)) return service_error(hresult_text("IMMDeviceEnumerator::EnumAudioEndpoints", hr));
  UINT count = 0;
  hr = collection->GetCount(&count);
  if (FAILED(hr)) return service_error(hresult_text("IMMDeviceCollection::GetCount", hr));
  std::vector<std::unique_ptr<InputDevice>> devices;
  for (UINT i = 0; i < count; ++i) {
    Com<IMMDevice> device;
    hr = collection->Item(i, device.put());
    if (FAILED(hr)) return service_error(hresult_text("IMMDeviceCollection::Item", hr));
    auto id = endpoint_id(*device.get());
    if (!id) return service_error(std::move(id.error()));
    devices.push_back(std::make_unique<WasapiInputDevice>(std::move(*id), friendly_name(*device.get())));
  }
  return devices;
}

std::unique_ptr<InputDevice> WasapiAudioInput::default_input_device() {
  ComApartment apartment;
  if (auto joined = apartment.check(); !joined) {
    log::warn(kTarget, "no default input device", {log::value("error", joined.error())});
    return nullptr;
  }
  auto enumerator = make_enumerator();
  if (!enumerator) {
    log::warn(kTarget, "no default input device", {log::value("error", enumerator.error())});
    return nullptr;
  }
  Com<IMMDevice> device;
  const HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
  // Not found: the machine has no capture endpoint, which is no failure.
  if (FAILED(hr)) return nullptr;
  auto id = endpoint_id(*device.get());
  if (!id) return nullptr;
  return std::make_unique<WasapiInputDevice>(std::move(*id), friendly_name(*device.get()));
}

}  // namespace velno::platform
