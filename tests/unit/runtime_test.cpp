/*
 * These tests cover Runtime: its worker pool for tasks, its separate blocking, transfer and update
 * pools, how exceptions reach futures or the failure hook, and shutdown. They also cover the
 * ManualRuntime double, with its virtual clock, timers and Interval. Tests on real threads bound
 * every wait with kHandOff through settles, so a broken runtime fails the test instead of hanging
 * it. ManualRuntime tests advance the clock by hand, so deadline order, interval grids and long
 * limits are checked exactly and without real waiting. spawn_future delivers a task's value or
 * exception through a std::future, while spawn sends a failure's description to on_task_failure.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/manual_runtime.hpp"

namespace velno::runtime {
namespace {

using namespace std::chrono_literals;
using velno::testing::ManualRuntime;

// Bound for hand-offs between threads; reached only when a test fails.
constexpr auto kHandOff = 5s;

// Returns false only if the future is still pending after kHandOff, which the caller treats as a
// failure.
template <class T>
bool settles(std::future<T>& future) {
  return future.wait_for(kHandOff) == std::future_status::ready;
}

// Builds options with an empty failure hook. Tests that need a hook or extra pools change the
// returned struct.
Runtime::Options small_pools(std::size_t workers, std::size_t blocking) {
  return Runtime::Options{.worker_threads = workers, .blocking_threads = blocking, .on_task_failure = {}};
}

Task<std::thread::id> thread_of_task() { co_return std::this_thread::get_id(); }

// The co_return is what makes this a coroutine. Without it the function would be ordinary and the
// throw would escape the call itself instead of reaching the task's future.
Task<int> throw_in_task() {
  throw std::runtime_error("task broke its invariant");
  co_return 0;
}

Task<void> throw_in_detached_task() {
  throw std::runtime_error("detached task broke its invariant");
  co_return;
}

TEST(Runtime, SpawnedTaskRunsOnAWorkerThreadAndDeliversItsValue) {
  Runtime runtime{small_pools(2, 1)};
  auto future = runtime.spawn_future(thread_of_task());
  ASSERT_TRUE(settles(future));
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(Runtime, AnExceptionLeavingATaskReachesItsFutureOrTheFailureHook) {
  std::promise<std::string> reported;
  auto options = small_pools(1, 1);
  options.on_task_failure = [&](const std::string& description) { reported.set_value(description); };
  Runtime runtime{options};

  // From spawn_future, the exception comes back out of future.get().
  auto future = runtime.spawn_future(throw_in_task());
  ASSERT_TRUE(settles(future));
  EXPECT_THROW(future.get(), std::runtime_error);

  // spawn returns no future, so the failure goes to the hook. Its description is the exception's
  // message.
  runtime.spawn(throw_in_detached_task());
  auto description = reported.get_future();
  ASSERT_TRUE(settles(description));
  EXPECT_EQ(description.get(), "detached task broke its invariant");
}

// Records the worker's id first, then the id the blocking callable sees, so the caller can compare
// the two.
Task<std::pair<std::thread::id, Result<std::thread::id>>> compare_threads(Runtime& runtime) {
  const auto worker = std::this_thread::get_id();
  auto where = [] { return Result<std::thread::id>{std::this_thread::get_id()}; };
  auto blocking = co_await runtime.run_blocking(std::move(where));
  co_return std::pair{worker, blocking};
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndHandsBackItsResult) {
  Runtime runtime{small_pools(1, 1)};
  auto future = runtime.spawn_future(compare_threads(runtime));
  ASSERT_TRUE(settles(future));
  const auto [worker, blocking] = future.get();
  ASSERT_TRUE(blocking.has_value());
  // The blocking work ran on neither the task's worker nor the test thread.
  EXPECT_NE(*blocking, worker);
  EXPECT_NE(*blocking, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkThatEndsAbnormallyIsAnUnexpectedJoinError) {
  struct Case {
    const char* name;
    std::function<Result<int>()> work;
    std::string join_prefix;
    Result<int> want;
  };
  // The rows trace how run_blocking words failures. The work's own error passes unchanged. A std
  // exception becomes unexpected with prefix plus "blocking task failed: " plus what(). For
  // example, prefix "transform join: " with logic_error "bad wav" gives "transform join: blocking
  // task failed: bad wav". A non-std throw such as the int 7 gets a fixed "unknown type" ending.
  const std::vector<Case> cases = {
      {"a value passes through", [] { return Result<int>{42}; }, "join: ", 42},
      {"the work's own error passes unchanged", [] { return Result<int>{fail(AppError::io_text("disk gone"))}; },
       "join: ", fail(AppError::io_text("disk gone"))},
      {"a standard exception gives its text", []() -> Result<int> { throw std::runtime_error("disk on fire"); },
       "join: ", fail(AppError::unexpected("join: blocking task failed: disk on fire"))},
      {"any other exception", []() -> Result<int> { throw 7; },
       "join: ", fail(AppError::unexpected("join: blocking task failed with an exception of unknown type"))},
      {"the caller chooses the prefix", []() -> Result<int> { throw std::logic_error("bad wav"); },
       "transform join: ", fail(AppError::unexpected("transform join: blocking task failed: bad wav"))},
  };
  ManualRuntime runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime.block_on(runtime.run_blocking(c.work, c.join_prefix)), c.want);
  }
}

TEST(Runtime, SpawnBlockingGivesTheJoinErrorToCallersThatWordTheirOwn) {
  ManualRuntime runtime;
  // spawn_blocking yields a Joined<void>, not a Result. Its error carries the description with no
  // caller prefix, so callers can word the message themselves.
  const Joined<void> ran = runtime.block_on(runtime.spawn_blocking([] {}));
  EXPECT_TRUE(ran.has_value());
  const Joined<void> threw = runtime.block_on(runtime.spawn_blocking([] { throw std::runtime_error("clipboard"); }));
  ASSERT_FALSE(threw.has_value());
  EXPECT_EQ(threw.error().description, "blocking task failed: clipboard");
}

// A task that, in its very first step, spawns another task and posts blocking work, as the
// capture toggle does when it hands a recording to its transcription.
Task<void> blocking_child(Runtime& runtime, std::promise<int>& done, std::vector<std::string>& order) {
  // The order vector shows whether the child started before or after the parent's next step.
  order.push_back("child began");
  auto work = [] { return Result<int>{7}; };
  auto value = co_await runtime.run_blocking(std::move(work));
  done.set_value(value.value_or(-1));
}

Task<void> spawning_parent(Runtime& runtime, std::promise<int>& done, std::vector<std::string>& order) {
  // This spawns from inside a running task. The recorded order shows the child does not begin
  // until the parent has gone on.
  runtime.spawn(blocking_child(runtime, done, order));
  order.push_back("parent went on");
  co_return;
}

TEST(Runtime, ATaskSpawnedFromATaskStartsOnALaterTurnAndMayBlockAtOnce) {
  {
    Runtime runtime{small_pools(1, 1)};
    std::promise<int> done;
    std::vector<std::string> order;
    runtime.spawn(spawning_parent(runtime, done, order));
    auto value = done.get_future();
    // The child's value arrives through done only if its run_blocking finished, so a missing value
    // within kHandOff fails here.
    ASSERT_TRUE(settles(value)) << "the child waited on the lock its parent's spawn held";
    EXPECT_EQ(value.get(), 7);
    EXPECT_EQ(order, (std::vector<std::string>{"parent went on", "child began"}));
  }
  // The same check runs on ManualRuntime, where a single run_until_idle must run the parent, the
  // child and its blocking work through to the value.
  ManualRuntime runtime;
  std::promise<int> done;
  std::vector<std::string> order;
  auto value = done.get_future();
  runtime.spawn(spawning_parent(runtime, done, order));
  runtime.run_until_idle();
  ASSERT_EQ(value.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(value.get(), 7);
  EXPECT_EQ(order, (std::vector<std::string>{"parent went on", "child began"}));
}

// The work marks started and then blocks on the shared gate. The gate is captured by value, so the
// copy in the work stays valid, while started is captured by reference. The value 1 comes back
// only after the gate opens.
Task<int> wait_behind_gate(Runtime& runtime, std::shared_future<void> gate, std::promise<void>& started) {
  auto work = [gate, &started] {
    started.set_value();
    gate.wait();
    return Result<int>{1};
  };
  auto value = co_await runtime.run_blocking(std::move(work));
  co_return value.value_or(-1);
}

TEST(Runtime, ABlockedBlockingCallDoesNotStarveTheWorkers) {
  Runtime runtime{small_pools(1, 1)};
  std::promise<void> release;
  std::promise<void> started;
  auto stuck = runtime.spawn_future(wait_behind_gate(runtime, release.get_future().share(), started));
  auto started_future = started.get_future();
  // Waiting for started ensures the blocking call is in progress before the second task is
  // spawned.
  ASSERT_TRUE(settles(started_future));

  // The only worker is free while its task waits for the blocked call.
  auto other = runtime.spawn_future(thread_of_task());
  EXPECT_TRUE(settles(other));
  // The gated task is still pending, so other finished even though the blocking call had not.
  EXPECT_NE(stuck.wait_for(0s), std::future_status::ready);

  // Opening the gate lets the blocking call return and its task resume on the now-free worker.
  release.set_value();
  ASSERT_TRUE(settles(stuck));
  EXPECT_EQ(stuck.get(), 1);
}

// This is the same gate pattern as wait_behind_gate, but through run_transfer, with 2 as the
// value.
Task<int> transfer_behind_gate(Runtime& runtime, std::shared_future<void> gate, std::promise<void>& started) {
  auto work = [gate, &started] {
    started.set_value();
    gate.wait();
    return Result<int>{2};
  };
  auto value = co_await runtime.run_transfer(std::move(work));
  co_return value.value_or(-1);
}

Task<int> quick_blocking(Runtime& runtime) {
  auto value = co_await runtime.run_blocking([] { return Result<int>{3}; });
  co_return value.value_or(-1);
}

// A service call that the service keeps waiting holds a transfer thread, never the blocking
// pool's only thread.
TEST(Runtime, HeldTransfersLeaveTheBlockingPoolFree) {
  Runtime::Options options = small_pools(1, 1);
  // transfer_threads is set on its own, after small_pools, which fills in only the worker,
  // blocking and hook fields.
  options.transfer_threads = 1;
  Runtime runtime{options};
  std::promise<void> release;
  std::promise<void> started;
  auto held = runtime.spawn_future(transfer_behind_gate(runtime, release.get_future().share(), started));
  auto started_future = started.get_future();
  ASSERT_TRUE(settles(started_future));

  // The transfer thread is still held by the gate, yet this run_blocking finishes, so the two
  // pools do not share threads.
  auto local = runtime.spawn_future(quick_blocking(runtime));
  ASSERT_TRUE(settles(local));
  EXPECT_EQ(local.get(), 3);
  EXPECT_NE(held.wait_for(0s), std::future_status::ready);

  release.set_value();
  ASSERT_TRUE(settles(held));
  EXPECT_EQ(held.get(), 2);
}

// This is the same gate pattern again, through run_update, with 4 as the value.
Task<int> update_behind_gate(Runtime& runtime, std::shared_future<void> gate, std::promise<void>& started) {
  auto work = [gate, &started] {
    started.set_value();
    gate.wait();
    return Result<int>{4};
  };
  auto value = co_await runtime.run_update(std::move(work));
  co_return value.value_or(-1);
}

Task<int> quick_transfer(Runtime& runtime) {
  auto value = co_await runtime.run_transfer([] { return Result<int>{5}; });
  co_return value.value_or(-1);
}

// An update that a release server keeps waiting holds the update lane's thread, never the
// transfer pool's only thread (the service calls') nor the blocking pool's.
TEST(Runtime, HeldUpdatesLeaveTheTransferAndBlockingPoolsFree) {
  Runtime::Options options = small_pools(1, 1);
  options.transfer_threads = 1;
  // With one thread in each of the worker, blocking, transfer and update pools, any sharing
  // between pools would stall one of the quick calls below.
  options.update_threads = 1;
  Runtime runtime{options};
  std::promise<void> release;
  std::promise<void> started;
  auto held = runtime.spawn_future(update_behind_gate(runtime, release.get_future().share(), started));
  auto started_future = started.get_future();
  ASSERT_TRUE(settles(started_future));

  auto service_call = runtime.spawn_future(quick_transfer(runtime));
  ASSERT_TRUE(settles(service_call));
  EXPECT_EQ(service_call.get(), 5);
  auto local = runtime.spawn_future(quick_blocking(runtime));
  ASSERT_TRUE(settles(local));
  EXPECT_EQ(local.get(), 3);
  EXPECT_NE(held.wait_for(0s), std::future_status::ready);

  release.set_value();
  ASSERT_TRUE(settles(held));
  EXPECT_EQ(held.get(), 4);
}

TEST(Runtime, SleepOnTheSteadyClockLastsAtLeastItsDuration) {
  Runtime runtime{small_pools(1, 1)};
  const auto before = Clock::now();
  auto slept = runtime.spawn_future(runtime.sleep_for(2ms));
  ASSERT_TRUE(settles(slept));
  // Both sides are read from Clock, so the check measures a real elapsed time of at least the
  // requested 2 ms.
  EXPECT_GE(Clock::now() - before, 2ms);
}

// Sets its flag when the task frame holding it is destroyed.
struct DropFlag {
  // A shared flag that outlives the task frame, so the test can read it after the frame is gone.
  std::shared_ptr<std::atomic<bool>> dropped;
  // Copying is deleted so that only one object's destructor stores true, the one living in the
  // frame.
  DropFlag(const DropFlag&) = delete;
  DropFlag& operator=(const DropFlag&) = delete;
  explicit DropFlag(std::shared_ptr<std::atomic<bool>> flag) : dropped{std::move(flag)} {}
  ~DropFlag() { dropped->store(true); }
};

// The one-hour sleep means only shutdown can end this task. started is set after the flag exists,
// so the flag is already in the frame.
Task<void> sleep_an_hour(Runtime& runtime, std::shared_ptr<std::atomic<bool>> dropped, std::promise<void>& started) {
  DropFlag flag{std::move(dropped)};
  started.set_value();
  co_await runtime.sleep_for(1h);
}

Task<void> await_reply(Receiver<int> reply, std::shared_ptr<std::atomic<bool>> dropped, std::promise<void>& started) {
  DropFlag flag{std::move(dropped)};
  started.set_value();
  (void)co_await std::move(reply).receive();
}

TEST(Runtime, ShutdownDropsUnfinishedTasksPromptlyAndLaterSendsAreSafe) {
  Runtime runtime{small_pools(2, 1)};
  auto sleeper_dropped = std::make_shared<std::atomic<bool>>(false);
  auto waiter_dropped = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> sleeper_started;
  std::promise<void> waiter_started;
  auto channel = oneshot<int>();

  runtime.spawn(sleep_an_hour(runtime, sleeper_dropped, sleeper_started));
  runtime.spawn(await_reply(std::move(channel.receiver), waiter_dropped, waiter_started));
  auto sleeper = sleeper_started.get_future();
  auto waiter = waiter_started.get_future();
  ASSERT_TRUE(settles(sleeper));
  ASSERT_TRUE(settles(waiter));

  // true here, where nothing is stuck in a blocking pool. In the stuck-work test below, the same
  // call with a bound answers false.
  EXPECT_TRUE(runtime.shutdown());
  EXPECT_TRUE(sleeper_dropped->load());
  // Both frames were destroyed by the time shutdown returned, whether the task was waiting on a
  // timer or on a channel.
  EXPECT_TRUE(waiter_dropped->load());
  // The waiting task is gone, so the reply comes back to its sender instead of waking anything.
  const auto sent = channel.sender.send(5);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), 5);

  // A spawn after shutdown still returns a future, but it settles with a future_error instead of a
  // value.
  auto late = runtime.spawn_future(thread_of_task());
  ASSERT_TRUE(settles(late));
  EXPECT_THROW(late.get(), std::future_error);
}

TEST(Runtime, ShutdownGivesUpOnStuckBlockingWorkAfterItsBound) {
  Runtime runtime{small_pools(1, 1)};
  std::promise<void> release;
  std::promise<void> started;
  auto stuck = runtime.spawn_future(wait_behind_gate(runtime, release.get_future().share(), started));
  auto started_future = started.get_future();
  ASSERT_TRUE(settles(started_future));

  // The blocking thread stays stuck past the 10 ms bound, so shutdown answers false but still
  // leaves the runtime shut down.
  EXPECT_FALSE(runtime.shutdown(10ms));
  EXPECT_TRUE(runtime.is_shut_down());
  ASSERT_TRUE(settles(stuck));
  EXPECT_THROW(stuck.get(), std::future_error);  // its task was dropped
  // The detached thread finishes the call; its reply finds nobody waiting.
  release.set_value();
}

TEST(ManualRuntimeTimers, SleepEndsOnlyWhenTheClockReachesItsDeadline) {
  ManualRuntime runtime;
  auto woke = runtime.spawn_future(runtime.sleep_for(340ms));
  // At 339 ms the deadline of 340 ms has not been reached. The next 1 ms reaches it exactly.
  runtime.advance(339ms);
  EXPECT_NE(woke.wait_for(0s), std::future_status::ready);
  runtime.advance(1ms);
  EXPECT_EQ(woke.wait_for(0s), std::future_status::ready);
  // elapsed sums every advance: 339 ms plus 1 ms gives 340 ms.
  EXPECT_EQ(runtime.elapsed(), 340ms);
}

Task<void> sleep_then_record(Runtime& runtime, Duration duration, std::string name, std::vector<std::string>& log) {
  co_await runtime.sleep_for(duration);
  log.push_back(name);
}

TEST(ManualRuntimeTimers, TimersFireInDeadlineOrderAndTiesInStartOrder) {
  ManualRuntime runtime;
  std::vector<std::string> log;
  runtime.spawn(sleep_then_record(runtime, 300ms, "first 300", log));
  runtime.spawn(sleep_then_record(runtime, 100ms, "100", log));
  runtime.spawn(sleep_then_record(runtime, 300ms, "second 300", log));
  // The deadlines are 300, 100 and 300 ms. One advance of 1 s fires 100 first, then the two 300 ms
  // timers in the order they were spawned.
  runtime.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"100", "first 300", "second 300"}));
}

TEST(ManualRuntimeTimers, BlockOnRefusesATaskThatWaitsForTheClock) {
  ManualRuntime runtime;
  // Nothing advances the manual clock inside block_on, so a task waiting on a timer is refused
  // with logic_error instead of waiting forever.
  EXPECT_THROW(runtime.block_on(runtime.sleep_for(1s)), std::logic_error);
}

struct Tick {
  // due is the tick's scheduled point and at is the elapsed time when the task saw it. Both are
  // measured from the clock's start.
  Duration due;  // since the clock's start
  Duration at;
  friend bool operator==(const Tick&, const Tick&) = default;
  // Lets gtest print a mismatch in whole milliseconds instead of raw bytes.
  friend void PrintTo(const Tick& tick, std::ostream* out) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    *out << "{due " << duration_cast<milliseconds>(tick.due).count() << " ms, at "
         << duration_cast<milliseconds>(tick.at).count() << " ms}";
  }
};

// The loop of a periodic task: consume the immediate first tick, then work on every later one.
Task<void> every_period(ManualRuntime& runtime, Duration period, Duration work, std::vector<Tick>& ticks) {
  Interval interval = runtime.interval(period);
  // The first tick completes at once, so awaiting it here makes the loop's first recorded tick the
  // one at one period.
  co_await interval.tick();
  for (;;) {
    const TimePoint due = co_await interval.tick();
    ticks.push_back(Tick{due - ManualRuntime::kStart, runtime.elapsed()});
    // Work is simulated by sleeping on the same clock, so it can make the next tick late.
    if (work > Duration::zero()) co_await runtime.sleep_for(work);
  }
}

TEST(Interval, FirstTickIsConsumedAtOnceThenWorkComesEveryPeriod) {
  ManualRuntime runtime;
  std::vector<Tick> ticks;
  runtime.spawn(every_period(runtime, 30s, Duration::zero(), ticks));
  // At 29.999 s the first real tick, due at 30 s, has not yet fired.
  runtime.advance(29'999ms);
  EXPECT_TRUE(ticks.empty());
  runtime.advance(1ms);
  EXPECT_EQ(ticks, (std::vector<Tick>{{30s, 30s}}));
  runtime.advance(60s);
  // Another 60 s brings the ticks due at 60 and 90 s, each observed on time.
  EXPECT_EQ(ticks, (std::vector<Tick>{{30s, 30s}, {60s, 60s}, {90s, 90s}}));
}

TEST(Interval, SlowWorkDoesNotShiftTheGrid) {
  ManualRuntime runtime;
  std::vector<Tick> ticks;
  runtime.spawn(every_period(runtime, 1s, 400ms, ticks));
  runtime.advance(3s);
  // The 400 ms of work ends before each next point, so every tick is seen at its due time.
  EXPECT_EQ(ticks, (std::vector<Tick>{{1s, 1s}, {2s, 2s}, {3s, 3s}}));
}

TEST(Interval, ALateTickCompletesAtOnceAndSkipsTheMissedPoints) {
  ManualRuntime runtime;
  std::vector<Tick> ticks;
  runtime.spawn(every_period(runtime, 1s, 2500ms, ticks));
  // Continuing the trace, the work after the 2 s tick runs from 3.5 s to 6 s. So the 4 s tick is
  // taken late at 6 s, and 5 s is skipped.
  runtime.advance(6s);
  // Work ends at 3.5 s: the 2 s tick is taken late and 3 s is skipped; the next one is 4 s.
  EXPECT_EQ(ticks, (std::vector<Tick>{{1s, 1s}, {2s, 3500ms}, {4s, 6s}}));
}

// Counts every tick after the immediate first one and records the elapsed time at the first check
// that reaches limit.
Task<void> stop_at_limit(ManualRuntime& runtime, Duration limit, int& checks, std::optional<Duration>& stopped_at) {
  Interval interval = runtime.interval(1s);
  co_await interval.tick();
  for (;;) {
    co_await interval.tick();
    ++checks;
    if (runtime.elapsed() >= limit) {
      stopped_at = runtime.elapsed();
      co_return;
    }
  }
}

TEST(Interval, AOncePerSecondWatchReachesA702SecondLimitWithoutRealWaiting) {
  ManualRuntime runtime;
  int checks = 0;
  std::optional<Duration> stopped_at;
  runtime.spawn(stop_at_limit(runtime, 702'000ms, checks, stopped_at));
  runtime.advance(701'999ms);
  // Ticks at 1 s through 701 s give 701 checks, none of them at the 702 s limit.
  EXPECT_EQ(checks, 701);
  EXPECT_FALSE(stopped_at.has_value());
  runtime.advance(1ms);
  EXPECT_EQ(checks, 702);
  // The 702 s tick is the 702nd check, and it stops the task at exactly the limit.
  EXPECT_EQ(stopped_at, std::optional<Duration>{702'000ms});
}

TEST(Interval, RejectsAPeriodThatIsNotPositive) {
  ManualRuntime runtime;
  // A zero or negative period would have no next point, so interval rejects it with
  // invalid_argument.
  EXPECT_THROW(runtime.interval(Duration::zero()), std::invalid_argument);
  EXPECT_THROW(runtime.interval(-1s), std::invalid_argument);
}

}  // namespace
}  // namespace velno::runtime
