#include "platform/linux/pulse_audio_input.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "log.hpp"

namespace velno::platform {

namespace {

constexpr std::string_view kTarget = "velno_lib::audio::stream";
constexpr const char* kApplicationName = "Velno";
constexpr const char* kStreamName = "Velno capture";
constexpr const char* kCaptureThreadName = "velno-capture";
// A local server answers in milliseconds; the limit only keeps a hung server from hanging the
// audio worker.
constexpr std::chrono::milliseconds kServerTimeout{5000};
// About 10 ms per buffer keeps the level meter live.
constexpr pa_usec_t kFragmentUsec = 10'000;

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ThreadedMainloopFree {
  void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextUnref {
  void operator()(pa_context* c) const { pa_context_unref(c); }
};
struct StreamUnref {
  void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
struct OperationUnref {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFree>;
using ThreadedMainloopPtr = std::unique_ptr<pa_threaded_mainloop, ThreadedMainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

std::string context_error(pa_context* context, std::string_view what) {
  return std::string{what} + ": " + pa_strerror(pa_context_errno(context));
}

/// What one listing said about a source; a device handle keeps it, so that reading its name or
/// configuration does not ask the server again.
struct SourceSnapshot {
  std::string name;  // the server's key for the source
  std::optional<std::string> description;
  pa_sample_spec spec{};
  pa_channel_map channel_map{};
  bool is_monitor = false;

  static SourceSnapshot from(const pa_source_info& info) {
    SourceSnapshot s;
    s.name = info.name != nullptr ? info.name : "";
    if (info.description != nullptr) s.description = info.description;
    s.spec = info.sample_spec;
    s.channel_map = info.channel_map;
    s.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return s;
  }
};

// ---------------------------------------------------------------------------------------
// Queries: one blocking connection on the caller's thread, closed when done.

class QueryConnection {
 public:
  /// Connects; the error text says why no server could be reached.
  static ServiceResult<std::unique_ptr<QueryConnection>> open() {
    auto self = std::unique_ptr<QueryConnection>{new QueryConnection};
    self->loop_.reset(pa_mainloop_new());
    if (!self->loop_) return service_error("pa_mainloop_new failed");
    self->context_.reset(pa_context_new(pa_mainloop_get_api(self->loop_.get()), kApplicationName));
    if (!self->context_) return service_error("pa_context_new failed");
    pa_context* c = self->context_.get();
    // Never start a server of our own: a desktop without one has no microphones for us.
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return service_error(context_error(c, "pa_context_connect"));
    }
    const bool settled = self->run_until(
        [c] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) || pa_context_get_state(c) == PA_CONTEXT_READY; });
    if (!settled) return service_error("pa_context_connect: timed out");
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return service_error(context_error(c, "pa_context_connect"));
    return self;
  }

  ~QueryConnection() {
    if (context_) pa_context_disconnect(context_.get());
  }
  QueryConnection(const QueryConnection&) = delete;
  QueryConnection& operator=(const QueryConnection&) = delete;

  pa_context* context() const { return context_.get(); }

  /// Runs `operation` to its end; false when it could not be started or did not finish in time.
  bool complete(pa_operation* operation) {
    if (operation == nullptr) return false;
    OperationPtr owned{operation};
    return run_until([o = owned.get()] { return pa_operation_get_state(o) != PA_OPERATION_RUNNING; }) &&
           pa_operation_get_state(owned.get()) == PA_OPERATION_DONE;
  }

 private:
  QueryConnection() : deadline_{std::chrono::steady_clock::now() + kServerTimeout} {}

  bool run_until(const std::function<bool()>& done) {
    while (!done()) {
      const auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(loop_.get(), static_cast<int>(usec)) < 0) return false;
      if (pa_mainloop_poll(loop_.get()) < 0) return false;
      if (pa_mainloop_dispatch(loop_.get()) < 0) return false;
    }
    return true;
  }

  std::chrono::steady_clock::time_point deadline_;
  MainloopPtr loop_;  // declared first: freed last
  ContextPtr context_;
};

struct SourceList {
  std::vector<SourceSnapshot> sources;
  bool failed = false;
};

void collect_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* list = static_cast<SourceList*>(userdata);
  if (eol < 0) {
    list->failed = true;
  } else if (eol == 0 && info != nullptr) {
    list->sources.push_back(SourceSnapshot::from(*info));
  }
}

void collect_default_source_name(pa_context*, const pa_server_info* info, void* userdata) {
  auto* name = static_cast<std::optional<std::string>*>(userdata);
  if (info != nullptr && info->default_source_name != nullptr && *info->default_source_name != '\0') {
    *name = info->default_source_name;
  }
}

// ---------------------------------------------------------------------------------------
// Streams: a connection and a threaded main loop each; the loop's thread is the capture thread.

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::i16: return PA_SAMPLE_S16NE;
    case SampleFormat::f32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(SampleFormat format, DataCallback on_data, ErrorCallback on_error)
      : format_{format}, on_data_{std::move(on_data)}, on_error_{std::move(on_error)} {}

  ~PulseInputStream() override {
    if (loop_ && running_) pa_threaded_mainloop_lock(loop_.get());
    // Detach our callbacks first: our own disconnect must not read as a failure.
    if (stream_) {
      pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
      pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get()))) pa_stream_disconnect(stream_.get());
    }
    if (context_) {
      pa_context_set_state_callback(context_.get(), nullptr, nullptr);
      pa_context_disconnect(context_.get());
    }
    if (loop_ && running_) {
      pa_threaded_mainloop_unlock(loop_.get());
      // Joins the capture thread: no callback runs once this returns.
      pa_threaded_mainloop_stop(loop_.get());
    }
    stream_.reset();
    context_.reset();
    on_data_ = nullptr;
    on_error_ = nullptr;
  }
  PulseInputStream(const PulseInputStream&) = delete;
  PulseInputStream& operator=(const PulseInputStream&) = delete;

  /// Connects to the server and to `source` (corked). On failure the stream is torn down by its
  /// destructor, whatever step failed.
  ServiceResult<void> connect(const std::string& source, const pa_sample_spec& spec, const pa_channel_map& map) {
    frame_bytes_ = pa_frame_size(&spec);
    channels_ = spec.channels;
    loop_.reset(pa_threaded_mainloop_new());
    if (!loop_) return service_error("pa_threaded_mainloop_new failed");
    pa_threaded_mainloop_set_name(loop_.get(), kCaptureThreadName);
    context_.reset(pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), kApplicationName));
    if (!context_) return service_error("pa_context_new failed");
    pa_context_set_state_callback(context_.get(), &PulseInputStream::on_context_state, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return service_error(context_error(context_.get(), "pa_context_connect"));
    }
    if (pa_threaded_mainloop_start(loop_.get()) < 0) return service_error("pa_threaded_mainloop_start failed");
    running_ = true;

    Locked lock{loop_.get()};
    pa_context* c = context_.get();
    if (!wait_for([c] {
          return pa_context_get_state(c) == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c));
        })) {
      return service_error("pa_context_connect: timed out");
    }
    if (pa_context_get_state(c) != PA_CONTEXT_READY) return service_error(context_error(c, "pa_context_connect"));

    stream_.reset(pa_stream_new(c, kStreamName, &spec, &map));
    if (!stream_) return service_error(context_error(c, "pa_stream_new"));
    pa_stream* s = stream_.get();
    pa_stream_set_state_callback(s, &PulseInputStream::on_stream_state, this);
    pa_stream_set_read_callback(s, &PulseInputStream::on_read, this);

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // DONT_MOVE: when the source goes away the stream fails instead of silently recording
    // from another one. START_CORKED: nothing is delivered before play().
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) {
      return service_error(context_error(c, "pa_stream_connect_record"));
    }
    if (!wait_for(
            [s] { return pa_stream_get_state(s) == PA_STREAM_READY || !PA_STREAM_IS_GOOD(pa_stream_get_state(s)); })) {
      return service_error("pa_stream_connect_record: timed out");
    }
    if (pa_stream_get_state(s) != PA_STREAM_READY) return service_error(context_error(c, "pa_stream_connect_record"));
    ready_ = true;
    return {};
  }

  ServiceResult<void> play() override {
    Locked lock{loop_.get()};
    if (failed_) return service_error(failure_text_);
    struct Outcome {
      PulseInputStream* self;
      std::optional<bool> success;
    } outcome{this, std::nullopt};
    auto on_done = [](pa_stream*, int success, void* userdata) {
      auto* o = static_cast<Outcome*>(userdata);
      o->success = success != 0;
      pa_threaded_mainloop_signal(o->self->loop_.get(), 0);
    };
    OperationPtr op{pa_stream_cork(stream_.get(), 0, on_done, &outcome)};
    if (!op) return service_error(context_error(context_.get(), "pa_stream_cork"));
    const bool finished = wait_for([&] { return outcome.success.has_value() || failed_; });
    if (!finished) {
      // The operation still points at `outcome`: detach it before leaving.
      pa_operation_cancel(op.get());
      return service_error("pa_stream_cork: timed out");
    }
    if (failed_) {
      pa_operation_cancel(op.get());
      return service_error(failure_text_);
    }
    if (!*outcome.success) return service_error(context_error(context_.get(), "pa_stream_cork"));
    return {};
  }

 private:
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_{loop} { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  /// With the loop locked: waits until `done()` or the server time limit; false on timeout.
  template <class Done>
  bool wait_for(Done done) {
    timed_out_ = false;
    const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds{kServerTimeout}.count());
    pa_time_event* timer =
        pa_context_rttime_new(context_.get(), pa_rtclock_now() + usec, &PulseInputStream::on_timeout, this);
    while (!done() && !timed_out_) pa_threaded_mainloop_wait(loop_.get());
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_.get())->time_free(timer);
    return done();
  }

  static void on_timeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    self->timed_out_ = true;
    pa_threaded_mainloop_signal(self->loop_.get(), 0);
  }

  static void on_context_state(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) self->fail(context_error(c, "PulseAudio connection lost"));
    pa_threaded_mainloop_signal(self->loop_.get(), 0);
  }

  static void on_stream_state(pa_stream* s, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      self->fail(context_error(pa_stream_get_context(s), "PulseAudio stream failed"));
    }
    pa_threaded_mainloop_signal(self->loop_.get(), 0);
  }

  /// Loop thread. The first failure after the build is reported once; data stops with it.
  void fail(std::string text) {
    if (failed_) return;
    failed_ = true;
    failure_text_ = std::move(text);
    if (ready_ && on_error_) on_error_(failure_text_);
  }

  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* self = static_cast<PulseInputStream*>(userdata);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        self->fail(context_error(pa_stream_get_context(s), "pa_stream_peek"));
        return;
      }
      if (bytes == 0) return;  // nothing left
      // data == nullptr is a hole (lost audio); it is skipped like the data after a failure.
      if (data != nullptr && !self->failed_) self->deliver(data, bytes);
      pa_stream_drop(s);
    }
  }

  void deliver(const void* data, std::size_t bytes) {
    // The server hands out whole frames; a partial tail would never be completed anyway.
    const std::size_t samples = bytes / frame_bytes_ * channels_;
    if (samples == 0) return;
    if (format_ == SampleFormat::i16) {
      on_data_(SampleBuffer{typed<std::int16_t>(data, samples, scratch_i16_)});
    } else {
      on_data_(SampleBuffer{typed<float>(data, samples, scratch_f32_)});
    }
  }

  /// The samples as T, copied only when the server's memory is not aligned for T.
  template <class T>
  static std::span<const T> typed(const void* data, std::size_t samples, std::vector<T>& scratch) {
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) return {static_cast<const T*>(data), samples};
    scratch.resize(samples);
    std::memcpy(scratch.data(), data, samples * sizeof(T));
    return {scratch.data(), samples};
  }

  SampleFormat format_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::size_t frame_bytes_ = 0;
  std::size_t channels_ = 0;
  // Written by the loop thread and by the building thread, always with the loop locked.
  bool running_ = false;
  bool ready_ = false;
  bool failed_ = false;
  bool timed_out_ = false;
  std::string failure_text_;
  std::vector<std::int16_t> scratch_i16_;
  std::vector<float> scratch_f32_;
  ThreadedMainloopPtr loop_;  // declared before the context and the stream: freed after them
  ContextPtr context_;
  StreamPtr stream_;
};

class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(SourceSnapshot source) : source_{std::move(source)} {}

  ServiceResult<std::string> name() const override {
    if (!source_.description) return service_error("source " + source_.name + " has no description");
    return *source_.description;
  }

  ServiceResult<InputConfig> default_input_config() const override {
    // 16-bit and float sources are taken as they are; any other format is asked for as
    // float and the server converts, so 24- and 32-bit microphones work too.
    const SampleFormat format = source_.spec.format == PA_SAMPLE_S16NE ? SampleFormat::i16 : SampleFormat::f32;
    return InputConfig{source_.spec.channels, source_.spec.rate, format};
  }

  ServiceResult<std::unique_ptr<InputStream>> build_input_stream(const StreamConfig& config, SampleFormat format,
                                                                 DataCallback on_data,
                                                                 ErrorCallback on_error) const override {
    const auto native = pulse_format(format);
    if (!native) {
      return service_error("sample format " + std::string{sample_format_name(format)} +
                           " cannot be captured from PulseAudio");
    }
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX) {
      return service_error("invalid channel count " + std::to_string(config.channels));
    }
    pa_sample_spec spec{};
    spec.format = *native;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (pa_sample_spec_valid(&spec) == 0) {
      return service_error("invalid sample rate " + std::to_string(config.sample_rate) + " Hz");
    }
    // The source's own channel order when the counts agree, so the server does not remix.
    pa_channel_map map{};
    if (source_.channel_map.channels == spec.channels && pa_channel_map_valid(&source_.channel_map) != 0) {
      map = source_.channel_map;
    } else if (pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
      return service_error("no channel map for " + std::to_string(config.channels) + " channels");
    }

    auto stream = std::make_unique<PulseInputStream>(format, std::move(on_data), std::move(on_error));
    if (auto connected = stream->connect(source_.name, spec, map); !connected) {
      return service_error(std::move(connected.error()));
    }
    return std::unique_ptr<InputStream>{std::move(stream)};
  }

 private:
  SourceSnapshot source_;
};

}  // namespace

ServiceResult<std::vector<std::unique_ptr<InputDevice>>> PulseAudioInput::input_devices() {
  std::vector<std::unique_ptr<InputDevice>> devices;
  auto connection = QueryConnection::open();
  if (!connection) {
    note_unreachable(connection.error());
    return devices;
  }
  unreachable_logged_.store(false);
  SourceList list;
  pa_context* c = (*connection)->context();
  if (!(*connection)->complete(pa_context_get_source_info_list(c, &collect_source, &list)) || list.failed) {
    return service_error(context_error(c, "pa_context_get_source_info_list"));
  }
  for (auto& source : list.sources) {
    if (!source.is_monitor) devices.push_back(std::make_unique<PulseInputDevice>(std::move(source)));
  }
  return devices;
}

std::unique_ptr<InputDevice> PulseAudioInput::default_input_device() {
  auto connection = QueryConnection::open();
  if (!connection) {
    note_unreachable(connection.error());
    return nullptr;
  }
  unreachable_logged_.store(false);
  pa_context* c = (*connection)->context();
  std::optional<std::string> default_name;
  if (!(*connection)->complete(pa_context_get_server_info(c, &collect_default_source_name, &default_name)) ||
      !default_name) {
    return nullptr;
  }
  SourceList list;
  if (!(*connection)->complete(pa_context_get_source_info_by_name(c, default_name->c_str(), &collect_source, &list)) ||
      list.failed || list.sources.empty()) {
    return nullptr;
  }
  // A monitor records what the speakers play, never the user: it is no input device.
  if (list.sources.front().is_monitor) return nullptr;
  return std::make_unique<PulseInputDevice>(std::move(list.sources.front()));
}

void PulseAudioInput::note_unreachable(const std::string& error_text) {
  if (unreachable_logged_.exchange(true)) return;
  log::warn(kTarget, "audio server unreachable; no input devices", {log::value("error", error_text)});
}

}  // namespace velno::platform
