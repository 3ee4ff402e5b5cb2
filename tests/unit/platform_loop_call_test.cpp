#include "platform/linux/loop_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "fakes/fake_main_loop.hpp"

namespace velno::platform {
namespace {

using namespace std::chrono_literals;
using velno::testing::FakeMainLoop;

// Long enough never to pass in a healthy run: only the tests of the limit use a short one.
constexpr auto kLimit = 60s;

Result<std::thread::id> where() { return std::this_thread::get_id(); }

TEST(CallOnLoop, OnTheLoopThreadItRunsAtOnceWithoutPosting) {
  FakeMainLoop loop;
  const auto answer = call_on_loop(loop, std::this_thread::get_id(), where, kLimit);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::this_thread::get_id());
  EXPECT_EQ(loop.run_pending(), 0u) << "nothing was posted: waiting for it there would never end";
}

TEST(CallOnLoop, FromAnotherThreadTheWorkRunsOnTheLoopAndTheCallerGetsItsResult) {
  FakeMainLoop loop;  // this test's thread plays the loop's thread
  const auto loop_thread = std::this_thread::get_id();
  auto answer = std::async(std::launch::async, [&] { return call_on_loop(loop, loop_thread, where, kLimit); });
  ASSERT_TRUE(loop.run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
  const auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, loop_thread);
}

TEST(CallOnLoop, AnErrorOfTheWorkReachesTheCaller) {
  FakeMainLoop loop;
  auto work = []() -> Result<int> { return fail(AppError::config("no window")); };
  auto answer = std::async(std::launch::async, [&] { return call_on_loop(loop, std::thread::id{}, work, kLimit); });
  ASSERT_TRUE(loop.run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
  const auto got = answer.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(fmt_app_error(got.error()), "invalid configuration: no window");
}

TEST(CallOnLoop, WorkDroppedByAnEndingLoopAnswersAtOnce) {
  FakeMainLoop loop;
  bool ran = false;
  auto work = [&]() -> Result<int> {
    ran = true;
    return 1;
  };
  auto answer = std::async(std::launch::async, [&] { return call_on_loop(loop, std::thread::id{}, work, kLimit); });
  // The loop ends with the call in flight: the work is dropped from the queue, or as it is posted.
  while (answer.wait_for(1ms) != std::future_status::ready) {
    loop.close();
  }
  const auto got = answer.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(fmt_app_error(got.error()), "unexpected: the window loop has ended");
  EXPECT_FALSE(ran);

  // A loop that has ended already drops the work as it is posted.
  const auto late = call_on_loop(loop, std::thread::id{}, work, kLimit);
  ASSERT_FALSE(late);
  EXPECT_EQ(fmt_app_error(late.error()), "unexpected: the window loop has ended");
}

TEST(CallOnLoop, ALoopThatDoesNotAnswerInTimeIsAnErrorAndTheLateResultIsDropped) {
  FakeMainLoop loop;  // never run before the limit
  int runs = 0;
  auto work = [&]() -> Result<int> { return ++runs; };
  const auto got = call_on_loop(loop, std::thread::id{}, work, 1ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(fmt_app_error(got.error()), "unexpected: the window loop did not answer within 1 ms");
  EXPECT_EQ(loop.run_pending(), 1u) << "the late work still runs, harmlessly";
  EXPECT_EQ(runs, 1);
}

TEST(CallOnLoop, AnExceptionStaysOnTheLoopAndBecomesAnError) {
  FakeMainLoop loop;
  auto work = []() -> Result<int> { throw std::runtime_error("boom"); };
  auto answer = std::async(std::launch::async, [&] { return call_on_loop(loop, std::thread::id{}, work, kLimit); });
  ASSERT_TRUE(loop.run_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
  const auto got = answer.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(fmt_app_error(got.error()), "unexpected: window loop work failed: boom");
}

}  // namespace
}  // namespace velno::platform
