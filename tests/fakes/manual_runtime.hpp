// A runtime for tests. Tasks run only on the test's own thread, inside run_until_idle(),
// advance() and block_on(); the clock stands still until advance() moves it, and each timer
// passed on the way fires at its own deadline, in deadline order (ties in the order the timers
// were started), with the tasks it wakes run before the clock moves on. So a 702 s limit, an
// 800 ms debounce or a 30 s watchdog is checked step by step in microseconds of real time. The
// blocking pool keeps real threads; run_until_idle() waits for its calls to reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include "runtime/runtime.hpp"

namespace velno::testing {

class ManualRuntime final : public runtime::Runtime {
 public:
  /// Where the clock starts; any value would do, a round one reads well in failures.
  static constexpr runtime::TimePoint kStart = runtime::TimePoint{std::chrono::hours{1000}};

  ManualRuntime();
  explicit ManualRuntime(Options options);
  ~ManualRuntime() override;

  /// Any thread.
  runtime::TimePoint now() const override;
  /// now() - kStart, for readable checks.
  runtime::Duration elapsed() const { return now() - kStart; }

  /// Test thread. Runs every task that can run, waiting for blocking calls in flight to reply,
  /// until nothing is left. std::runtime_error when blocking calls have not replied in 10 s.
  void run_until_idle();
  /// Test thread. Moves the clock forward by `by` (see the file comment), then runs until idle.
  void advance(runtime::Duration by);

  /// Test thread. Spawns `task`, runs until idle and answers its value (or rethrows).
  /// std::logic_error when the task still waits: for the clock, or for another thread.
  template <class T>
  T block_on(runtime::Task<T> task) {
    std::future<T> future = spawn_future(std::move(task));
    run_until_idle();
    if (future.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
      throw std::logic_error("block_on: the task still waits (advance the clock or answer what it waits for)");
    }
    return future.get();
  }

 protected:
  runtime::Task<void> wait_until(runtime::TimePoint deadline) override;

 private:
  using TimerKey = std::pair<runtime::TimePoint, std::uint64_t>;

  std::atomic<runtime::Duration::rep> now_{kStart.time_since_epoch().count()};
  std::mutex timers_mutex_;
  std::map<TimerKey, runtime::Sender<std::monostate>> timers_;
  std::uint64_t next_timer_ = 0;
};

}  // namespace velno::testing
