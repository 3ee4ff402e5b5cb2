#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/detail/parking.hpp"

namespace velno::runtime {

namespace {

using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
using FailureHook = std::function<void(const std::string&)>;

void report_to_stderr(const std::string& description) {
  std::fprintf(stderr, "velno: a runtime task ended with an exception: %s\n", description.c_str());
}

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// The threads of one pool, which record when they have left their loop so that shutdown can
// join those that did and detach those that are stuck in blocking work.
class Pool {
 public:
  Pool(std::shared_ptr<asio::io_context> context, std::size_t threads, FailureHook on_failure)
      : exits_{std::make_shared<Exits>()} {
    exits_->finished.assign(threads, false);
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([context, exits = exits_, on_failure, i] {
        serve(*context, on_failure);
        std::lock_guard lock{exits->mutex};
        exits->finished[i] = true;
        exits->changed.notify_all();
      });
    }
  }

  // True when every thread left its loop by `deadline`.
  bool join_until(Clock::time_point deadline) {
    bool all_finished = false;
    {
      std::unique_lock lock{exits_->mutex};
      all_finished = exits_->changed.wait_until(lock, deadline, [&] {
        return std::all_of(exits_->finished.begin(), exits_->finished.end(), [](bool done) { return done; });
      });
    }
    for (std::size_t i = 0; i < threads_.size(); ++i) {
      bool finished = false;
      {
        std::lock_guard lock{exits_->mutex};
        finished = exits_->finished[i];
      }
      if (finished) {
        threads_[i].join();
      } else {
        threads_[i].detach();  // it holds its own reference to the context
      }
    }
    threads_.clear();
    return all_finished;
  }

 private:
  struct Exits {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> finished;
  };

  static void serve(asio::io_context& context, const FailureHook& on_failure) {
    for (;;) {
      try {
        context.run();
        return;
      } catch (...) {
        // Handlers report their failures as values; one that throws anyway must not end the
        // thread, or the pool would shrink for good.
        on_failure(describe(std::current_exception()));
      }
    }
  }

  std::shared_ptr<Exits> exits_;
  std::vector<std::thread> threads_;
};

// Reports a detached task that ended with an exception.
struct ReportFailure {
  FailureHook on_failure;
  void operator()(const std::exception_ptr& failure) const {
    if (failure) on_failure(describe(failure));
  }
};

// Counts a blocking call from its post until its reply has been sent (or it was dropped), so
// that a test runtime can tell whether a reply may still arrive.
struct BlockingRun {
  struct InFlight {
    std::shared_ptr<std::atomic<std::size_t>> count;
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    InFlight(InFlight&& other) noexcept : count{std::move(other.count)} {}
    explicit InFlight(std::shared_ptr<std::atomic<std::size_t>> c) : count{std::move(c)} { ++*count; }
    ~InFlight() {
      if (count) --*count;
    }
  };

  InFlight in_flight;  // declared first, destroyed last: after the job has replied
  std::optional<detail::Job> job;

  void operator()() {
    (*job)();
    job.reset();
  }
};

// A spawned task begins on a later turn of the workers. Asio starts a co_spawn'ed coroutine at
// once when the spawning thread already runs the context (a task spawning a task), and spawn()
// holds the runtime's lock then: a new task that spawned or posted blocking work in its first
// steps would wait for that lock on its own thread.
Task<void> begin_on_next_turn(Task<void> task) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_await std::move(task);
}

}  // namespace

struct Runtime::State {
  Options options;
  mutable std::mutex mutex;
  bool closed = false;
  std::optional<bool> shutdown_result;

  std::shared_ptr<asio::io_context> workers = std::make_shared<asio::io_context>();
  std::optional<Guard> workers_guard{workers->get_executor()};
  std::shared_ptr<detail::ParkingLot> lot = detail::ParkingLot::of(*workers);
  std::shared_ptr<asio::io_context> blocking = std::make_shared<asio::io_context>();
  std::optional<Guard> blocking_guard{blocking->get_executor()};
  std::shared_ptr<asio::io_context> transfer = std::make_shared<asio::io_context>();
  std::optional<Guard> transfer_guard{transfer->get_executor()};
  std::shared_ptr<asio::io_context> update = std::make_shared<asio::io_context>();
  std::optional<Guard> update_guard{update->get_executor()};
  std::shared_ptr<std::atomic<std::size_t>> blocking_in_flight = std::make_shared<std::atomic<std::size_t>>(0);

  std::optional<Pool> worker_pool;
  std::optional<Pool> blocking_pool;
  std::optional<Pool> transfer_pool;
  std::optional<Pool> update_pool;

  explicit State(Options opts) : options{std::move(opts)} {
    if (!options.on_task_failure) options.on_task_failure = report_to_stderr;
    options.worker_threads = std::max<std::size_t>(options.worker_threads, 1);
    options.blocking_threads = std::max<std::size_t>(options.blocking_threads, 1);
    options.transfer_threads = std::max<std::size_t>(options.transfer_threads, 1);
    options.update_threads = std::max<std::size_t>(options.update_threads, 1);
  }

  void start_pools_for_work() {
    blocking_pool.emplace(blocking, options.blocking_threads, options.on_task_failure);
    transfer_pool.emplace(transfer, options.transfer_threads, options.on_task_failure);
    update_pool.emplace(update, options.update_threads, options.on_task_failure);
  }
};

Runtime::Runtime(Options options) : state_{std::make_unique<State>(std::move(options))} {
  state_->start_pools_for_work();
  state_->worker_pool.emplace(state_->workers, state_->options.worker_threads, state_->options.on_task_failure);
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options, OwnerDriven) : state_{std::make_unique<State>(std::move(options))} {
  state_->start_pools_for_work();
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task) {
  std::unique_lock lock{state_->mutex};
  if (state_->closed) {
    lock.unlock();
    return;  // `task` has not started; dropping it here destroys its frame
  }
  // Spawning under the lock: shutdown() cannot destroy the context meanwhile.
  asio::co_spawn(*state_->workers, begin_on_next_turn(std::move(task)), ReportFailure{state_->options.on_task_failure});
}

TimePoint Runtime::now() const { return Clock::now(); }

Interval Runtime::interval(Duration period) { return Interval{*this, period}; }

Task<void> Runtime::wait_until(TimePoint deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer{executor, deadline};
  co_await timer.async_wait(asio::use_awaitable);
}

void Runtime::post_blocking(detail::Job job, WorkPool pool) {
  BlockingRun run{BlockingRun::InFlight{state_->blocking_in_flight}, std::move(job)};
  std::unique_lock lock{state_->mutex};
  if (state_->closed) {
    lock.unlock();
    return;  // `run` drops the job: its reply channel closes and the awaiting side is told
  }
  asio::io_context& context = pool == WorkPool::transfer ? *state_->transfer
                              : pool == WorkPool::update ? *state_->update
                                                         : *state_->blocking;
  asio::post(context, std::move(run));
}

bool Runtime::shutdown(Duration timeout) {
  {
    std::lock_guard lock{state_->mutex};
    if (state_->shutdown_result) return *state_->shutdown_result;
    state_->closed = true;
  }
  const auto deadline = Clock::now() + timeout;
  bool all_joined = true;

  state_->workers_guard.reset();
  state_->workers->stop();
  if (state_->worker_pool) all_joined = state_->worker_pool->join_until(deadline) && all_joined;
  // No task runs from here on. Parked tasks are dropped now, while their context still exists.
  state_->lot->close();

  state_->blocking_guard.reset();
  state_->blocking->stop();
  state_->transfer_guard.reset();
  state_->transfer->stop();
  state_->update_guard.reset();
  state_->update->stop();
  if (state_->blocking_pool) all_joined = state_->blocking_pool->join_until(deadline) && all_joined;
  if (state_->transfer_pool) all_joined = state_->transfer_pool->join_until(deadline) && all_joined;
  if (state_->update_pool) all_joined = state_->update_pool->join_until(deadline) && all_joined;

  // Destroying the contexts destroys what they still queue: blocking work never started and the
  // frames of unfinished tasks. A detached straggler keeps its context alive until it ends.
  std::shared_ptr<asio::io_context> blocking = std::move(state_->blocking);
  std::shared_ptr<asio::io_context> transfer = std::move(state_->transfer);
  std::shared_ptr<asio::io_context> update = std::move(state_->update);
  std::shared_ptr<asio::io_context> workers;
  {
    std::lock_guard lock{state_->mutex};
    workers = std::move(state_->workers);
    state_->shutdown_result = all_joined;
  }
  blocking.reset();
  transfer.reset();
  update.reset();
  workers.reset();
  return all_joined;
}

bool Runtime::is_shut_down() const {
  std::lock_guard lock{state_->mutex};
  return state_->closed;
}

asio::io_context* Runtime::worker_context() {
  std::lock_guard lock{state_->mutex};
  return state_->workers.get();
}

std::size_t Runtime::blocking_calls_in_flight() const { return state_->blocking_in_flight->load(); }

Interval::Interval(Runtime& runtime, Duration period) : runtime_{&runtime}, period_{period}, next_{runtime.now()} {
  if (period <= Duration::zero()) throw std::invalid_argument("an interval needs a positive period");
}

Task<TimePoint> Interval::tick() {
  const TimePoint due = next_;
  co_await runtime_->sleep_until(due);
  const TimePoint now = runtime_->now();
  // The next grid point after both `due` and now: late ticks skip the points they missed.
  const auto missed = now > due ? (now - due) / period_ : Duration::rep{0};
  next_ = due + period_ * (missed + 1);
  co_return due;
}

}  // namespace velno::runtime
