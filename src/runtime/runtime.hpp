// The async runtime: a few worker threads run tasks (Asio C++20 coroutines), a separate
// blocking pool runs work that blocks (files, the credential store, waits), a transfer pool of
// its own runs the service calls (however long a service keeps them waiting, local work keeps
// its threads), an update lane runs the updater's transfers (however long a release server
// keeps them, service calls keep theirs), and timers read the runtime's clock. Tests use a subclass that runs tasks on
// the test's thread and moves the clock by hand (tests/fakes/manual_runtime.hpp), so that minutes of timers take no
// real time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"

namespace asio {
class io_context;
}

namespace velno::runtime {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;

/// Why blocking work gave no result: it threw, or the runtime dropped it before it ran.
struct JoinError {
  std::string description;
  friend bool operator==(const JoinError&, const JoinError&) = default;
};
template <class T>
using Joined = tl::expected<T, JoinError>;

class Interval;

namespace detail {

// A move-only callable run once on the blocking pool; dropped unrun when the runtime stops.
class Job {
 public:
  template <class F>
  explicit Job(F f) : impl_{std::make_unique<Impl<F>>(std::move(f))} {}
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F fn) : f{std::move(fn)} {}
    void run() override { f(); }
    F f;
  };
  std::unique_ptr<Base> impl_;
};

template <class F, class R>
struct BlockingCall {
  F work;
  Sender<Joined<R>> reply;

  void operator()() { (void)reply.send(run()); }  // a gone receiver means the task was dropped

  Joined<R> run() {
    try {
      if constexpr (std::is_void_v<R>) {
        work();
        return {};
      } else {
        return work();
      }
    } catch (const std::exception& e) {
      return Joined<R>{tl::unexpect, JoinError{std::string{"blocking task failed: "} + e.what()}};
    } catch (...) {
      return Joined<R>{tl::unexpect, JoinError{"blocking task failed with an exception of unknown type"}};
    }
  }
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

}  // namespace detail

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 4;    // at least 1
    std::size_t blocking_threads = 8;  // at least 1
    /// Threads of the transfer pool: service calls, which may wait minutes on a slow or stalled
    /// service, run there so that they never hold a thread that local work needs. At least 1.
    std::size_t transfer_threads = 16;
    /// Threads of the update lane: the updater's transfers (one check and one download at a
    /// time, kept so by its commands) run there, never on the transfer pool. At least 1.
    std::size_t update_threads = 2;
    /// Told when a spawned task ends with an exception (a broken invariant; tasks report
    /// failures as values). Called on a worker thread. Default: a line on standard error.
    std::function<void(const std::string& description)> on_task_failure;
  };

  /// Starts the worker and blocking threads; timers follow the steady clock.
  explicit Runtime(Options options);
  Runtime();
  /// shutdown() with its default bound.
  virtual ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// Any thread. Runs `task` detached on the workers; it begins on a later turn of theirs, never
  /// inside this call (so a task may spawn one that blocks or spawns at once). After shutdown
  /// the task is dropped unrun.
  void spawn(Task<void> task);

  /// Any thread. Runs `task` on the workers; the future holds its value or exception, or
  /// std::future_error (broken promise) when the runtime stops first.
  template <class T>
  std::future<T> spawn_future(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    spawn(fulfil(std::move(task), std::move(promise)));
    return future;
  }

  /// Any thread. The runtime's clock (steady; a test clock in subclasses).
  virtual TimePoint now() const;

  /// From this runtime's tasks. Completes once now() reaches the deadline; a deadline already
  /// passed completes at once.
  Task<void> sleep_until(TimePoint deadline) { return wait_until(deadline); }
  Task<void> sleep_for(Duration duration) { return wait_until(now() + duration); }

  /// Any thread. A periodic timer whose first tick is due now (see Interval).
  Interval interval(Duration period);

  /// From this runtime's tasks. Runs `work` on the blocking pool and resumes the task on a
  /// worker with its value, or with a JoinError when it threw or the pool dropped it unrun.
  template <class F>
  auto spawn_blocking(F work) -> Task<Joined<std::invoke_result_t<F&>>> {
    return spawn_on(std::move(work), WorkPool::blocking);
  }
  /// As spawn_blocking, on the transfer pool: for work that waits on the network.
  template <class F>
  auto spawn_transfer(F work) -> Task<Joined<std::invoke_result_t<F&>>> {
    return spawn_on(std::move(work), WorkPool::transfer);
  }

  /// As spawn_blocking for work that returns a Result: a failed join becomes
  /// `Unexpected` "<join_prefix><description>", the work's own error passes unchanged.
  template <class F>
  auto run_blocking(F work, std::string join_prefix = "join: ") -> Task<std::invoke_result_t<F&>> {
    return run_on(std::move(work), std::move(join_prefix), WorkPool::blocking);
  }
  /// As run_blocking, on the transfer pool: for service calls.
  template <class F>
  auto run_transfer(F work, std::string join_prefix = "join: ") -> Task<std::invoke_result_t<F&>> {
    return run_on(std::move(work), std::move(join_prefix), WorkPool::transfer);
  }
  /// As run_blocking, on the update lane: for the updater's transfers.
  template <class F>
  auto run_update(F work, std::string join_prefix = "join: ") -> Task<std::invoke_result_t<F&>> {
    return run_on(std::move(work), std::move(join_prefix), WorkPool::update);
  }

  /// Any thread except this runtime's own. Stops the workers, drops every task that has not
  /// finished (its frames are destroyed on the calling thread), drops blocking work that has
  /// not started, and waits up to `timeout` for running blocking work. False when some thread
  /// was still busy then: it is detached and finishes on its own. Later calls do nothing.
  bool shutdown(Duration timeout = std::chrono::seconds{5});
  /// Any thread.
  bool is_shut_down() const;

 protected:
  struct OwnerDriven {};
  /// No worker threads: tasks run only when the owner drives worker_context().
  Runtime(Options options, OwnerDriven);

  /// The timer behind sleep_until; the base waits on the steady clock.
  virtual Task<void> wait_until(TimePoint deadline);

  /// The context the tasks run on; gone after shutdown() (nullptr).
  asio::io_context* worker_context();
  /// Blocking calls posted whose reply has not been sent yet.
  std::size_t blocking_calls_in_flight() const;

 private:
  struct State;

  template <class T>
  static Task<void> fulfil(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise->set_value();
      } else {
        promise->set_value(co_await std::move(task));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }

  enum class WorkPool : std::uint8_t { blocking, transfer, update };

  template <class F>
  auto spawn_on(F work, WorkPool pool) -> Task<Joined<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    Oneshot<Joined<R>> channel = oneshot<Joined<R>>();
    post_blocking(detail::Job{detail::BlockingCall<F, R>{std::move(work), std::move(channel.sender)}}, pool);
    auto outcome = co_await std::move(channel.receiver).receive();
    if (!outcome) co_return Joined<R>{tl::unexpect, JoinError{"blocking task was cancelled"}};
    co_return std::move(*outcome);
  }

  template <class F>
  auto run_on(F work, std::string join_prefix, WorkPool pool) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    static_assert(detail::IsResult<R>::value, "run_blocking needs work that returns a Result");
    Joined<R> joined = co_await spawn_on(std::move(work), pool);
    if (!joined) co_return R{tl::unexpect, AppError::unexpected(join_prefix + joined.error().description)};
    co_return std::move(*joined);
  }

  void post_blocking(detail::Job job, WorkPool pool);

  std::unique_ptr<State> state_;
};

/// Ticks on the grid start + k × period (k = 0, 1, 2, ...), start being its creation: the first
/// tick() completes at once, so "every 30 s, the first time 30 s after start" is: create, await
/// one tick, then loop { await tick; work }. Ticks never drift, however long the work takes. A
/// tick() that begins after later grid points have passed completes at once, and the points
/// missed meanwhile are skipped (no burst of catch-up ticks): the next one is the first grid
/// point after that late tick. One task at a time; tick() only from the runtime's tasks.
class Interval {
 public:
  /// `period` must be positive (std::invalid_argument otherwise).
  Interval(Runtime& runtime, Duration period);

  /// The grid point this tick was due at.
  Task<TimePoint> tick();
  Duration period() const { return period_; }

 private:
  Runtime* runtime_;
  Duration period_;
  TimePoint next_;
};

}  // namespace velno::runtime
