// The audio worker `velno-audio`, which alone owns the microphone (the running capture and the
// level monitor), and `AudioActor`, the shared state through which every other part sends it
// requests and awaits their one-shot replies. What each request does lives in audio/capture
// and audio/stream; the page commands in audio/device_commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "audio/requests.hpp"
#include "common/guarded.hpp"
#include "runtime/task.hpp"

namespace velno {
namespace json {
class Writer;
}
namespace platform {
class AudioInput;
}
}  // namespace velno

namespace velno::audio {

/// {"uuid":...,"elapsed_ms":...}.
void serialize_capture_snapshot(json::Writer& out, const CaptureSnapshot& snapshot);

/// Every operation may be called from any task, concurrently with the others: it takes the
/// lock for one non-blocking send, then awaits the worker's reply without blocking a thread.
/// Requests are served one at a time in arrival order.
class AudioActor {
 public:
  explicit AudioActor(RequestSender sender) : sender_{std::move(sender)} {}

  runtime::Task<Result<Uuid>> start(std::string language, std::optional<std::string> device);
  runtime::Task<Result<RecordingResult>> stop();
  /// nullopt while no capture runs.
  runtime::Task<Result<std::optional<CaptureSnapshot>>> status();
  runtime::Task<Result<std::vector<AudioDevice>>> list_devices();
  runtime::Task<Result<void>> start_monitor(std::optional<std::string> device);
  runtime::Task<Result<void>> stop_monitor();

  /// For orderly exits (the tray's quit): asks the worker to release the running capture the
  /// way its own end does, so the WAV header holds the real sizes, and waits at most `limit`.
  /// True when a capture was released. A plain thread (the main thread); never a runtime worker.
  Result<bool> release_active_capture(std::chrono::milliseconds limit);

  /// One non-blocking send. `Unexpected` "audio actor mutex poisoned" or "audio worker
  /// disconnected"; the request is dropped then.
  Result<void> send(AudioRequest request);

 private:
  Guarded<RequestSender> sender_;
};

struct AudioWorkerOptions {
  MonotonicNow now = [] { return MonotonicClock::now(); };
  /// Called on the worker thread as its last act (tests wait for the thread's end with it).
  std::function<void()> on_exit = {};
  /// Called on the worker thread whenever a capture has started or ended (with whether one now
  /// runs), before the request's reply: a status request sent from it sees the new state. Must
  /// not block.
  std::function<void(bool capturing)> on_capture_change = {};
};

/// Starts the thread `velno-audio` serving a new request channel, not joined, and answers the
/// actor holding the channel's only sending end; the worker ends once that actor is gone.
/// `input` must outlive the thread. `Unexpected` "spawn velno-audio worker thread: {}" when
/// the thread cannot be created.
Result<std::shared_ptr<AudioActor>> spawn_audio_worker(platform::AudioInput& input, AudioWorkerOptions options = {});

/// spawn_audio_worker for start-up: a thread that cannot be created ends the process with
/// that message on standard error.
std::shared_ptr<AudioActor> start_audio_worker(platform::AudioInput& input, AudioWorkerOptions options = {});

}  // namespace velno::audio
