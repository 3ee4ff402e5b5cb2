#include "fakes/fake_audio_input.hpp"

#include <stdexcept>
#include <utility>

namespace velno::testing {

using platform::SampleFormat;

namespace {

/// The FakeBuffer / SampleBuffer alternative of a format; nullopt when no stream delivers it.
std::optional<std::size_t> alternative_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return 0;
    case SampleFormat::i16: return 1;
    case SampleFormat::i32: return 2;
    case SampleFormat::i64: return 3;
    case SampleFormat::u8: return 4;
    case SampleFormat::u16: return 5;
    case SampleFormat::u32: return 6;
    case SampleFormat::u64: return 7;
    case SampleFormat::f32: return 8;
    case SampleFormat::f64: return 9;
    case SampleFormat::i24:
    case SampleFormat::other: break;
  }
  return std::nullopt;
}

platform::SampleBuffer view_of(const FakeBuffer& buffer) {
  return std::visit(
      [](const auto& samples) {
        using T = typename std::decay_t<decltype(samples)>::value_type;
        return platform::SampleBuffer{std::span<const T>{samples}};
      },
      buffer);
}

}  // namespace

bool buffer_matches(const FakeBuffer& buffer, SampleFormat format) {
  const auto alternative = alternative_of(format);
  return alternative && *alternative == buffer.index();
}

// ---------------------------------------------------------------------------------------
// FakeStream

bool FakeStream::is_playing() const {
  std::lock_guard lock{mutex_};
  return playing_;
}
bool FakeStream::is_released() const {
  std::lock_guard lock{mutex_};
  return released_;
}
bool FakeStream::release_started() const {
  std::lock_guard lock{mutex_};
  return stopping_;
}
std::size_t FakeStream::buffers_delivered() const {
  std::lock_guard lock{mutex_};
  return delivered_;
}
std::size_t FakeStream::errors_reported() const {
  std::lock_guard lock{mutex_};
  return errors_;
}
std::size_t FakeStream::mismatched_buffers() const {
  std::lock_guard lock{mutex_};
  return mismatched_;
}

bool FakeStream::deliver(FakeBuffer buffer) { return enqueue_and_wait(std::move(buffer)); }

bool FakeStream::fail(std::string error_text) { return enqueue_and_wait(Failure{std::move(error_text)}); }

bool FakeStream::wait_until_idle() {
  std::unique_lock lock{mutex_};
  return changed_.wait_for(lock, kWaitLimit, [&] { return outcomes_.size() == queued_total_ || stopping_; }) &&
         outcomes_.size() == queued_total_;
}

std::size_t FakeStream::enqueue_locked(std::variant<FakeBuffer, Failure> payload) {
  queue_.push_back(Item{std::move(payload), ++queued_total_});
  changed_.notify_all();
  return queued_total_;
}

bool FakeStream::enqueue_and_wait(std::variant<FakeBuffer, Failure> payload) {
  std::unique_lock lock{mutex_};
  if (stopping_) return false;
  const std::size_t seq = enqueue_locked(std::move(payload));
  const bool handled = changed_.wait_for(lock, kWaitLimit, [&] { return outcomes_.size() >= seq || stopping_; }) &&
                       outcomes_.size() >= seq;
  return handled && outcomes_[seq - 1];
}

void FakeStream::run(const platform::DataCallback& on_data, const platform::ErrorCallback& on_error) {
  std::unique_lock lock{mutex_};
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || (playing_ && !queue_.empty()); });
    if (stopping_) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    const bool failed = failed_;
    lock.unlock();

    bool ran = false;
    bool mismatched = false;
    if (const auto* buffer = std::get_if<FakeBuffer>(&item.payload)) {
      if (!failed && buffer_matches(*buffer, format_)) {
        on_data(view_of(*buffer));
        ran = true;
      } else if (!failed) {
        mismatched = true;
      }
    } else if (!failed) {
      on_error(std::get<Failure>(item.payload).text);
      ran = true;
    }

    lock.lock();
    if (std::holds_alternative<Failure>(item.payload)) {
      failed_ = true;
      if (ran) ++errors_;
    } else if (ran) {
      ++delivered_;
    }
    if (mismatched) ++mismatched_;
    outcomes_.push_back(ran);
    changed_.notify_all();
  }
}

// ---------------------------------------------------------------------------------------
// The stream and device handles the core owns

class FakeInputStream final : public platform::InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeStream> state, std::optional<std::string> play_error,
                  platform::DataCallback on_data, platform::ErrorCallback on_error)
      : state_{std::move(state)},
        play_error_{std::move(play_error)},
        on_data_{std::move(on_data)},
        on_error_{std::move(on_error)},
        thread_{[this] { state_->run(on_data_, on_error_); }} {}

  ~FakeInputStream() override {
    {
      std::lock_guard lock{state_->mutex_};
      state_->stopping_ = true;
      state_->changed_.notify_all();
    }
    thread_.join();  // waits for a callback that is running
    on_data_ = nullptr;
    on_error_ = nullptr;
    std::lock_guard lock{state_->mutex_};
    state_->queue_.clear();
    state_->released_ = true;
    state_->changed_.notify_all();
  }
  FakeInputStream(const FakeInputStream&) = delete;
  FakeInputStream& operator=(const FakeInputStream&) = delete;

  platform::ServiceResult<void> play() override {
    if (play_error_) return platform::service_error(*play_error_);
    std::lock_guard lock{state_->mutex_};
    state_->playing_ = true;
    state_->changed_.notify_all();
    return {};
  }

 private:
  std::shared_ptr<FakeStream> state_;
  std::optional<std::string> play_error_;
  platform::DataCallback on_data_;
  platform::ErrorCallback on_error_;
  std::thread thread_;  // last: starts once the callbacks exist
};

class FakeInputDevice final : public platform::InputDevice {
 public:
  FakeInputDevice(FakeAudioInput& owner, std::size_t index, FakeDevice device)
      : owner_{owner}, index_{index}, device_{std::move(device)} {
    std::lock_guard lock{owner_.mutex_};
    ++owner_.live_handles_;
  }
  ~FakeInputDevice() override {
    std::lock_guard lock{owner_.mutex_};
    --owner_.live_handles_;
  }
  FakeInputDevice(const FakeInputDevice&) = delete;
  FakeInputDevice& operator=(const FakeInputDevice&) = delete;

  platform::ServiceResult<std::string> name() const override {
    if (device_.name_error) return platform::service_error(*device_.name_error);
    return device_.name;
  }

  platform::ServiceResult<platform::InputConfig> default_input_config() const override {
    if (device_.config_error) return platform::service_error(*device_.config_error);
    return device_.config;
  }

  platform::ServiceResult<std::unique_ptr<platform::InputStream>> build_input_stream(
      const platform::StreamConfig& config, SampleFormat format, platform::DataCallback on_data,
      platform::ErrorCallback on_error) const override {
    if (device_.build_error) return platform::service_error(*device_.build_error);
    auto state = std::shared_ptr<FakeStream>{new FakeStream{index_, config, format}};
    {
      std::lock_guard lock{state->mutex_};
      for (const auto& buffer : device_.buffers) state->enqueue_locked(buffer);
    }
    auto stream = std::make_unique<FakeInputStream>(state, device_.play_error, std::move(on_data), std::move(on_error));
    std::lock_guard lock{owner_.mutex_};
    owner_.streams_.push_back(std::move(state));
    return std::unique_ptr<platform::InputStream>{std::move(stream)};
  }

 private:
  FakeAudioInput& owner_;
  std::size_t index_;
  FakeDevice device_;
};

// ---------------------------------------------------------------------------------------
// FakeAudioInput

void FakeAudioInput::set_devices(std::vector<FakeDevice> devices, std::optional<std::size_t> default_index) {
  if (default_index && *default_index >= devices.size()) {
    throw std::invalid_argument("FakeAudioInput: default index beyond the devices");
  }
  for (const auto& device : devices) {
    for (const auto& buffer : device.buffers) {
      if (!buffer_matches(buffer, device.config.sample_format)) {
        throw std::invalid_argument("FakeAudioInput: a scripted buffer does not match its device's format");
      }
    }
  }
  std::lock_guard lock{mutex_};
  devices_ = std::move(devices);
  default_index_ = default_index;
}

void FakeAudioInput::fail_listing(std::optional<std::string> error_text) {
  std::lock_guard lock{mutex_};
  listing_error_ = std::move(error_text);
}

std::vector<std::shared_ptr<FakeStream>> FakeAudioInput::streams() const {
  std::lock_guard lock{mutex_};
  return streams_;
}

std::shared_ptr<FakeStream> FakeAudioInput::last_stream() const {
  std::lock_guard lock{mutex_};
  return streams_.empty() ? nullptr : streams_.back();
}

std::size_t FakeAudioInput::open_streams() const {
  std::lock_guard lock{mutex_};
  std::size_t open = 0;
  for (const auto& stream : streams_) {
    if (!stream->is_released()) ++open;
  }
  return open;
}

std::size_t FakeAudioInput::live_device_handles() const {
  std::lock_guard lock{mutex_};
  return live_handles_;
}

platform::ServiceResult<std::vector<std::unique_ptr<platform::InputDevice>>> FakeAudioInput::input_devices() {
  std::vector<FakeDevice> devices;
  {
    std::lock_guard lock{mutex_};
    if (listing_error_) return platform::service_error(*listing_error_);
    devices = devices_;
  }
  std::vector<std::unique_ptr<platform::InputDevice>> handles;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    handles.push_back(std::make_unique<FakeInputDevice>(*this, i, std::move(devices[i])));
  }
  return handles;
}

std::unique_ptr<platform::InputDevice> FakeAudioInput::default_input_device() {
  std::optional<FakeDevice> device;
  std::size_t index = 0;
  {
    std::lock_guard lock{mutex_};
    if (!default_index_) return nullptr;
    index = *default_index_;
    device = devices_[index];
  }
  return std::make_unique<FakeInputDevice>(*this, index, std::move(*device));
}

}  // namespace velno::testing
