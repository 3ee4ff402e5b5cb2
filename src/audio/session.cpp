#include "audio/session.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/level.hpp"
#include "audio/stream.hpp"
#include "common/json.hpp"
#include "log.hpp"
#include "platform/audio_input.hpp"

namespace velno::audio {

namespace {

constexpr std::string_view kTarget = "velno_lib::audio::session";

// The worker's state and handlers; only the worker thread touches it.
class AudioWorker {
 public:
  AudioWorker(platform::AudioInput& input, MonotonicNow now, std::function<void(bool)> on_capture_change)
      : input_{input}, now_{std::move(now)}, on_capture_change_{std::move(on_capture_change)} {}

  void run(RequestReceiver receiver) {
    log::info(kTarget, "audio worker thread started");
    while (auto request = receiver.receive()) {
      std::visit([this](auto& r) { handle(r); }, *request);
    }
    log::info(kTarget, "audio worker thread exiting (channel closed)");
    monitor_.reset();
    if (capture_) {
      release_unfinished(*std::exchange(capture_, std::nullopt));
      capture_changed();
    }
  }

 private:
  // A caller that has gone away leaves its reply unread; the request's effect stands.
  template <class Sender, class Value>
  static void reply(Sender& sender, Value value) {
    (void)sender.send(std::move(value));
  }

  void handle(StartRequest& request) {
    if (capture_) {
      reply(request.reply, Result<Uuid>{fail(AppError::config("already recording — stop the current capture first"))});
      return;
    }
    monitor_.reset();  // the level is left as the monitor last wrote it
    auto capture = open_capture(input_, request.language, request.device, now_);
    if (!capture) {
      log::warn(kTarget, "capture start failed", {log::error(capture.error())});
      reply(request.reply, Result<Uuid>{fail(capture.error())});
      return;
    }
    const Uuid uuid = capture->uuid;
    log::info(kTarget, "capture started",
              {log::text("uuid", uuid.to_string()), log::text("device", capture->device_name)});
    capture_ = std::move(*capture);
    capture_changed();
    reply(request.reply, Result<Uuid>{uuid});
  }

  void handle(StopRequest& request) {
    if (!capture_) {
      reply(request.reply, Result<RecordingResult>{fail(AppError::config("not recording — call start before stop"))});
      return;
    }
    // Idle from here on, whatever the stop sequence gives.
    ActiveCapture capture = std::move(*std::exchange(capture_, std::nullopt));
    capture_changed();
    reply(request.reply, finish_capture_before_release(capture, now_));
    // After the reply: the release waits for the capture thread, and nothing needs to wait for
    // that. The next request is handled only once it is done. A running monitor's level is left
    // alone: the caller may already be reading it.
    release_capture_stream(capture, monitor_ != nullptr);
  }

  void handle(StatusRequest& request) {
    std::optional<CaptureSnapshot> snapshot;
    if (capture_) snapshot = CaptureSnapshot{capture_->uuid.to_string(), elapsed_millis(now_() - capture_->started)};
    reply(request.reply, std::move(snapshot));
  }

  void handle(ListDevicesRequest& request) { reply(request.reply, list_devices()); }

  Result<std::vector<AudioDevice>> list_devices() {
    std::optional<std::string> default_name;
    if (auto device = input_.default_input_device()) {
      if (auto name = device->name()) default_name = std::move(*name);
    }
    auto devices = input_.input_devices();
    if (!devices) return fail(AppError::unexpected("input_devices: " + devices.error()));
    std::vector<AudioDevice> listed;
    for (const auto& device : *devices) {
      auto name = device->name();
      if (!name) continue;
      const bool is_default = default_name && *default_name == *name;
      listed.push_back(AudioDevice{std::move(*name), is_default});
    }
    return listed;
  }

  void handle(StartMonitorRequest& request) {
    monitor_.reset();
    input_level().store(0.0F, std::memory_order_relaxed);
    auto stream = open_monitor(request.device);
    if (!stream) {
      log::warn(kTarget, "input monitor start failed", {log::error(stream.error())});
      reply(request.reply, Result<void>{fail(stream.error())});
      return;
    }
    log::info(kTarget, "input monitor started",
              {request.device ? log::text("device", *request.device) : log::value("device", "None")});
    monitor_ = std::move(*stream);
    reply(request.reply, Result<void>{});
  }

  Result<std::unique_ptr<platform::InputStream>> open_monitor(const std::optional<std::string>& preferred) {
    auto device = select_input_device(input_, preferred);
    if (!device) return fail(device.error());
    auto config = (*device)->default_input_config();
    if (!config) return fail(AppError::unexpected("default_input_config: " + config.error()));
    // A slot that never holds a pipeline: the monitor only moves the level.
    auto slot = std::make_shared<PipelineSlot>();
    auto stream = open_input_stream(**device, config->channels, config->sample_rate, config->sample_format, slot);
    if (!stream) return fail(stream.error());
    if (auto played = (*stream)->play(); !played) {
      return fail(AppError::unexpected("monitor stream play: " + played.error()));
    }
    return std::move(*stream);
  }

  void handle(StopMonitorRequest& request) {
    monitor_.reset();
    input_level().store(0.0F, std::memory_order_relaxed);
    reply(request.reply, std::monostate{});
  }

  void handle(ReleaseCaptureRequest& request) {
    const bool had_capture = capture_.has_value();
    if (capture_) {
      log::info(kTarget, "active capture released unfinished", {log::text("uuid", capture_->uuid.to_string())});
      release_unfinished(*std::exchange(capture_, std::nullopt));
      capture_changed();
    }
    reply(request.reply, had_capture);
  }

  void capture_changed() {
    if (on_capture_change_) on_capture_change_(capture_.has_value());
  }

  platform::AudioInput& input_;
  MonotonicNow now_;
  std::function<void(bool)> on_capture_change_;
  std::optional<ActiveCapture> capture_;
  std::unique_ptr<platform::InputStream> monitor_;
};

}  // namespace

void serialize_capture_snapshot(json::Writer& out, const CaptureSnapshot& snapshot) {
  out.begin_object();
  out.key("uuid").string(snapshot.uuid);
  out.key("elapsed_ms").number(snapshot.elapsed_ms);
  out.end_object();
}

// ---- AudioActor -----------------------------------------------------------------------------

Result<void> AudioActor::send(AudioRequest request) {
  auto guard = sender_.lock();
  if (guard.was_poisoned()) return fail(AppError::unexpected("audio actor mutex poisoned"));
  if (auto sent = guard->send(std::move(request)); !sent) {
    return fail(AppError::unexpected("audio worker disconnected"));
  }
  return {};
}

// Each operation: build the request around a fresh reply channel, send it, await the reply.
// Written out one by one, without lambdas, because of the g++ 12 coroutine note in
// runtime/task.hpp.

runtime::Task<Result<Uuid>> AudioActor::start(std::string language, std::optional<std::string> device) {
  auto channel = runtime::oneshot<Result<Uuid>>();
  if (auto sent = send(StartRequest{std::move(language), std::move(device), std::move(channel.sender)}); !sent) {
    co_return fail(sent.error());
  }
  auto reply = co_await std::move(channel.receiver).receive();
  if (!reply) co_return fail(AppError::unexpected("audio worker dropped start reply"));
  co_return std::move(*reply);
}

runtime::Task<Result<RecordingResult>> AudioActor::stop() {
  auto channel = runtime::oneshot<Result<RecordingResult>>();
  if (auto sent = send(StopRequest{std::move(channel.sender)}); !sent) co_return fail(sent.error());
  auto reply = co_await std::move(channel.receiver).receive();
  if (!reply) co_return fail(AppError::unexpected("audio worker dropped stop reply"));
  co_return std::move(*reply);
}

runtime::Task<Result<std::optional<CaptureSnapshot>>> AudioActor::status() {
  auto channel = runtime::oneshot<std::optional<CaptureSnapshot>>();
  if (auto sent = send(StatusRequest{std::move(channel.sender)}); !sent) co_return fail(sent.error());
  auto reply = co_await std::move(channel.receiver).receive();
  if (!reply) co_return fail(AppError::unexpected("audio worker dropped status reply"));
  co_return std::move(*reply);
}

runtime::Task<Result<std::vector<AudioDevice>>> AudioActor::list_devices() {
  auto channel = runtime::oneshot<Result<std::vector<AudioDevice>>>();
  if (auto sent = send(ListDevicesRequest{std::move(channel.sender)}); !sent) co_return fail(sent.error());
  auto reply = co_await std::move(channel.receiver).receive();
  if (!reply) co_return fail(AppError::unexpected("audio worker dropped list-devices reply"));
  co_return std::move(*reply);
}

runtime::Task<Result<void>> AudioActor::start_monitor(std::optional<std::string> device) {
  auto channel = runtime::oneshot<Result<void>>();
  if (auto sent = send(StartMonitorRequest{std::move(device), std::move(channel.sender)}); !sent) {
    co_return fail(sent.error());
  }
  auto reply = co_await std::move(channel.receiver).receive();
  if (!reply) co_return fail(AppError::unexpected("audio worker dropped start-monitor reply"));
  co_return std::move(*reply);
}

runtime::Task<Result<void>> AudioActor::stop_monitor() {
  auto channel = runtime::oneshot<std::monostate>();
  if (auto sent = send(StopMonitorRequest{std::move(channel.sender)}); !sent) co_return fail(sent.error());
  auto reply = co_await std::move(channel.receiver).receive();
  if (!reply) co_return fail(AppError::unexpected("audio worker dropped stop-monitor reply"));
  co_return Result<void>{};
}

Result<bool> AudioActor::release_active_capture(std::chrono::milliseconds limit) {
  auto channel = runtime::oneshot<bool>();
  if (auto sent = send(ReleaseCaptureRequest{std::move(channel.sender)}); !sent) return fail(sent.error());
  auto reply = channel.receiver.wait_for(limit);
  if (reply) return *reply;
  if (reply.error() == runtime::RecvError::timed_out) {
    // The request stays queued: the worker still releases the capture when it gets there.
    return fail(AppError::unexpected("audio worker did not release the active capture within " +
                                     std::to_string(limit.count()) + " ms"));
  }
  return fail(AppError::unexpected("audio worker dropped release-capture reply"));
}

// ---- The thread -----------------------------------------------------------------------------

Result<std::shared_ptr<AudioActor>> spawn_audio_worker(platform::AudioInput& input, AudioWorkerOptions options) {
  RequestChannel channel = make_request_channel();
  auto body = [&input, receiver = std::move(channel.receiver), options = std::move(options)]() mutable {
    ::pthread_setname_np(::pthread_self(), "velno-audio");
    {
      AudioWorker worker{input, std::move(options.now), std::move(options.on_capture_change)};
      worker.run(std::move(receiver));
    }
    if (options.on_exit) options.on_exit();
  };
  try {
    std::thread{std::move(body)}.detach();
  } catch (const std::system_error& e) {
    return fail(AppError::unexpected(std::string{"spawn velno-audio worker thread: "} + e.what()));
  }
  return std::make_shared<AudioActor>(std::move(channel.sender));
}

std::shared_ptr<AudioActor> start_audio_worker(platform::AudioInput& input, AudioWorkerOptions options) {
  auto actor = spawn_audio_worker(input, std::move(options));
  if (!actor) {
    // The one start-up failure that ends the process: without the worker nothing can record.
    const std::string message = actor.error().detail();
    std::fprintf(stderr, "%s\n", message.c_str());
    log::flush();
    std::_Exit(EXIT_FAILURE);
  }
  return std::move(*actor);
}

}  // namespace velno::audio
