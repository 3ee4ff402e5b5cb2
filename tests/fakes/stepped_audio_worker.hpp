// The real audio worker behind a gate that the test opens. Tasks send their requests to the
// gate's actor, where they wait until serve() passes them on, one at a time, waits for the
// worker's reply on the test thread and hands it back. So a test on ManualRuntime decides when
// the worker answers, and every answer is in before the runtime runs again. A reply can also be
// dropped (the caller sees the worker's "dropped ... reply" error), and the test can act just
// before a request goes through. Test thread only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/requests.hpp"
#include "audio/session.hpp"

namespace velno::testing {

class SteppedAudioWorker {
 public:
  /// Starts the worker on `input` (which must outlive this) with `now` as its clock.
  SteppedAudioWorker(platform::AudioInput& input, audio::MonotonicNow now)
      : queue_{std::make_shared<audio::detail::RequestQueue>()},
        front_{std::make_shared<audio::AudioActor>(audio::RequestSender{queue_})} {
    auto spawned = audio::spawn_audio_worker(
        input, audio::AudioWorkerOptions{.now = std::move(now), .on_exit = [this] { ended_.set_value(); }});
    if (!spawned) throw std::runtime_error{"cannot start the audio worker"};
    worker_ = std::move(*spawned);
    // One round trip past the gate: the worker's start line is logged before the test can begin
    // capturing the log (a slow machine would otherwise log it in the middle of a test).
    auto channel = runtime::oneshot<std::optional<audio::CaptureSnapshot>>();
    if (!worker_->send(audio::StatusRequest{std::move(channel.sender)}) || !channel.receiver.wait()) {
      throw std::runtime_error{"the audio worker did not answer its first request"};
    }
  }
  ~SteppedAudioWorker() { end(); }
  SteppedAudioWorker(const SteppedAudioWorker&) = delete;
  SteppedAudioWorker& operator=(const SteppedAudioWorker&) = delete;

  /// Ends the worker (its capture, if any, is released as at its own end) and waits for it:
  /// the capture's files are closed afterwards (Windows removes no open file). Once only.
  void end() {
    if (!worker_) return;
    worker_.reset();
    (void)ended_.get_future().wait_for(std::chrono::seconds{10});
  }

  /// The actor to register as shared state.
  std::shared_ptr<audio::AudioActor> actor() const { return front_; }

  /// Passes every waiting request on, in order; answers how many.
  std::size_t serve() {
    std::size_t count = 0;
    while (auto request = take()) {
      ++count;
      std::visit([this](auto& r) { pass_on(r); }, *request);
    }
    return count;
  }

  /// The next request that goes through gets no reply: its reply channel is dropped.
  void drop_next_reply() { drop_next_ = true; }
  /// Runs just before each request goes through, with its name ("status", "start", "stop", ...).
  void before_each(std::function<void(const std::string& name)> hook) { before_each_ = std::move(hook); }

  /// Sends a stop straight to the worker, past the gate, and waits for it (a stop that a test
  /// slips in between two requests of a task).
  Result<RecordingResult> stop_now() {
    auto channel = runtime::oneshot<Result<RecordingResult>>();
    if (auto sent = worker_->send(audio::StopRequest{std::move(channel.sender)}); !sent) return fail(sent.error());
    auto reply = channel.receiver.wait();
    if (!reply) return fail(AppError::unexpected("no stop reply"));
    return std::move(*reply);
  }

  /// The requests that went through, in order: "status", "start <language> <device|default>",
  /// "stop", ...
  const std::vector<std::string>& served() const { return served_; }
  void clear_served() { served_.clear(); }

 private:
  template <class S>
  struct ReplyOf;
  template <class T>
  struct ReplyOf<runtime::Sender<T>> {
    using type = T;
  };

  std::optional<audio::AudioRequest> take() {
    std::lock_guard lock{queue_->mutex};
    if (queue_->requests.empty()) return std::nullopt;
    audio::AudioRequest request = std::move(queue_->requests.front());
    queue_->requests.pop_front();
    return request;
  }

  static std::string name_of(const audio::StartRequest& r) {
    return "start " + r.language + " " + (r.device ? *r.device : std::string{"default"});
  }
  static std::string name_of(const audio::StopRequest&) { return "stop"; }
  static std::string name_of(const audio::StatusRequest&) { return "status"; }
  static std::string name_of(const audio::ListDevicesRequest&) { return "list_devices"; }
  static std::string name_of(const audio::StartMonitorRequest&) { return "start_monitor"; }
  static std::string name_of(const audio::StopMonitorRequest&) { return "stop_monitor"; }
  static std::string name_of(const audio::ReleaseCaptureRequest&) { return "release_capture"; }

  template <class Request>
  void pass_on(Request& request) {
    using T = typename ReplyOf<decltype(request.reply)>::type;
    const std::string name = name_of(request);
    served_.push_back(name);
    runtime::Sender<T> caller = std::move(request.reply);
    if (before_each_) before_each_(name.substr(0, name.find(' ')));
    if (std::exchange(drop_next_, false)) return;  // `caller` goes unanswered
    auto channel = runtime::oneshot<T>();
    request.reply = std::move(channel.sender);
    if (auto sent = worker_->send(std::move(request)); !sent) return;
    if (auto reply = channel.receiver.wait()) (void)caller.send(std::move(*reply));
  }

  std::shared_ptr<audio::detail::RequestQueue> queue_;
  std::shared_ptr<audio::AudioActor> front_;
  std::shared_ptr<audio::AudioActor> worker_;
  std::promise<void> ended_;
  bool drop_next_ = false;
  std::function<void(const std::string&)> before_each_;
  std::vector<std::string> served_;
};

}  // namespace velno::testing
