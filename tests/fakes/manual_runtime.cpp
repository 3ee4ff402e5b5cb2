#include "fakes/manual_runtime.hpp"

#include <algorithm>

#include <asio/io_context.hpp>

namespace velno::testing {

namespace {

constexpr auto kIdleLimit = std::chrono::seconds{10};

}  // namespace

ManualRuntime::ManualRuntime()
    : ManualRuntime(Options{.worker_threads = 1, .blocking_threads = 2, .on_task_failure = {}}) {}

ManualRuntime::ManualRuntime(Options options) : Runtime(std::move(options), OwnerDriven{}) {}

// Shut down here, not in the base: parked timer tasks must go while this object still exists.
ManualRuntime::~ManualRuntime() { shutdown(); }

runtime::TimePoint ManualRuntime::now() const { return runtime::TimePoint{runtime::Duration{now_.load()}}; }

runtime::Task<void> ManualRuntime::wait_until(runtime::TimePoint deadline) {
  if (deadline <= now()) co_return;
  auto channel = runtime::oneshot<std::monostate>();
  {
    std::lock_guard lock{timers_mutex_};
    timers_.emplace(TimerKey{deadline, next_timer_++}, std::move(channel.sender));
  }
  (void)co_await std::move(channel.receiver).receive();
}

void ManualRuntime::run_until_idle() {
  asio::io_context* context = worker_context();
  if (context == nullptr) return;
  const auto limit = std::chrono::steady_clock::now() + kIdleLimit;
  for (;;) {
    context->poll();
    // A blocking call posts its reply before it stops counting, so once the count is 0 a last
    // poll sees every reply.
    if (blocking_calls_in_flight() == 0 && context->poll() == 0) return;
    if (std::chrono::steady_clock::now() > limit) {
      throw std::runtime_error("run_until_idle: blocking calls still running after 10 s");
    }
    context->run_one_for(std::chrono::milliseconds{1});
  }
}

void ManualRuntime::advance(runtime::Duration by) {
  const runtime::TimePoint target = now() + by;
  run_until_idle();
  for (;;) {
    runtime::Sender<std::monostate> due;
    {
      std::lock_guard lock{timers_mutex_};
      const auto first = timers_.begin();
      if (first == timers_.end() || first->first.first > target) break;
      now_.store(std::max(now(), first->first.first).time_since_epoch().count());
      due = std::move(first->second);
      timers_.erase(first);
    }
    (void)due.send(std::monostate{});  // a timer whose task is gone just expires
    run_until_idle();
  }
  now_.store(std::max(now(), target).time_since_epoch().count());
  run_until_idle();
}

}  // namespace velno::testing
