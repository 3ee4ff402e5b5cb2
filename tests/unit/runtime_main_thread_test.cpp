/*
 * These tests check run_on_main, which runs a callable on a platform main loop from inside a
 * runtime task and then resumes the task. One test uses a threaded Runtime, with the test thread
 * driving a FakeMainLoop, to observe the actual thread switch. The others use ManualRuntime with
 * drive, which turns the runtime and the loop in alternation. That alternation is needed because a
 * hop first needs the runtime to reach the await, then the loop to run the work, then the runtime
 * again to resume the task.
 */
#include "runtime/main_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_main_loop.hpp"
#include "fakes/manual_runtime.hpp"
#include "runtime/runtime.hpp"

namespace velno::runtime {
namespace {

using namespace std::chrono_literals;
using velno::testing::FakeMainLoop;
using velno::testing::ManualRuntime;

// Holds the thread id reported by the hopped work and the id the task itself sees right after the
// await.
struct Threads {
  std::thread::id main;
  std::thread::id after_hop;
};

Task<Threads> hop_to_main(platform::MainLoop& loop) {
  auto where = [] { return std::this_thread::get_id(); };
  auto main = co_await run_on_main(loop, std::move(where));
  co_return Threads{main.value(), std::this_thread::get_id()};
}

TEST(RunOnMain, WorkRunsOnTheMainLoopAndTheTaskResumesOnAWorker) {
  Runtime runtime{Runtime::Options{.worker_threads = 1, .blocking_threads = 1, .on_task_failure = {}}};
  FakeMainLoop loop;  // this test's thread plays the main thread
  auto threads = runtime.spawn_future(hop_to_main(loop));
  // The test thread runs the loop until the task's future is ready, asserting that this happens
  // within 5 s.
  ASSERT_TRUE(loop.run_until([&] { return threads.wait_for(0s) == std::future_status::ready; }, 5s));
  const auto seen = threads.get();
  EXPECT_EQ(seen.main, std::this_thread::get_id());
  // The resumed task is not on the test thread, so it returned to a runtime worker instead of
  // staying on the loop.
  EXPECT_NE(seen.after_hop, std::this_thread::get_id());
}

// Drives a manual runtime and a fake loop in turn until the task is done.
template <class T>
T drive(ManualRuntime& runtime, FakeMainLoop& loop, std::future<T>& future) {
  // The 100-round cap makes a task that never finishes throw logic_error instead of hanging the
  // test. Each round runs the runtime to idle and then the loop's pending callbacks.
  for (int round = 0; round < 100 && future.wait_for(0s) != std::future_status::ready; ++round) {
    runtime.run_until_idle();
    loop.run_pending();
  }
  if (future.wait_for(0s) != std::future_status::ready) throw std::logic_error("the task never finished");
  return future.get();
}

Task<Result<int>> hop_with(platform::MainLoop& loop, std::function<Result<int>()> work) {
  co_return co_await run_on_main(loop, std::move(work));
}

TEST(RunOnMain, AnswersTheWorksResultOrAnUnexpectedErrorWhenTheHopFails) {
  struct Case {
    const char* name;
    std::function<Result<int>()> work;
    bool loop_ended;
    Result<int> want;
  };
  // The expected results show that the work's own Result passes through unchanged. A thrown
  // std::exception becomes an unexpected error prefixed "main thread work failed: ". A loop closed
  // before the hop gives a fixed "main loop ended" error.
  const std::vector<Case> cases = {
      {"a value", [] { return Result<int>{7}; }, false, 7},
      {"the work's own error passes unchanged", [] { return Result<int>{fail(AppError::config("no window"))}; }, false,
       fail(AppError::config("no window"))},
      {"an exception stays off the main loop", []() -> Result<int> { throw std::runtime_error("widget gone"); }, false,
       fail(AppError::unexpected("main thread work failed: widget gone"))},
      {"a loop that has ended", [] { return Result<int>{7}; }, true,
       fail(AppError::unexpected("main loop ended before running the work"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualRuntime runtime;
    FakeMainLoop loop;
    // Closing the loop before spawning makes the hop fail before any work runs.
    if (c.loop_ended) loop.close();
    auto result = runtime.spawn_future(hop_with(loop, c.work));
    EXPECT_EQ(drive(runtime, loop, result), c.want);
  }
}

Task<void> post_and_hop(platform::MainLoop& loop, std::vector<std::string>& order) {
  // record builds a callable that appends its step name. step points to a string literal, so it
  // stays valid for as long as the callable lives.
  const auto record = [&order](const char* step) { return [&order, step] { order.push_back(step); }; };
  auto hop_1 = record("hop 1");
  auto hop_2 = record("hop 2");
  loop.post(record("post 1"));
  (void)co_await run_on_main(loop, std::move(hop_1));
  loop.post(record("post 2"));
  loop.post(record("post 3"));
  (void)co_await run_on_main(loop, std::move(hop_2));
}

TEST(RunOnMain, PostsAndHopsOfATaskRunInTheOrderItMadeThem) {
  ManualRuntime runtime;
  FakeMainLoop loop;
  std::vector<std::string> order;
  auto done = runtime.spawn_future(post_and_hop(loop, order));
  drive(runtime, loop, done);
  // A hop queues on the same loop as plain posts and in the same order. So hop 1 runs after post
  // 1, and posts 2 and 3 run before hop 2.
  EXPECT_EQ(order, (std::vector<std::string>{"post 1", "hop 1", "post 2", "post 3", "hop 2"}));
}

}  // namespace
}  // namespace velno::runtime
