/*
 * Drives the orderly exit through a fake runtime and main loop, and checks which code ends the
 * process and which lines are logged. Each fixture test spawns orderly_exit and then settles the
 * pending work. With a FakeCaptureControl managed, the tests vary the stop's outcome and duration.
 * This covers a released capture, a failed release, a release past the one-second wait, and no
 * running capture. Other tests cover ExitDeadline arming once, and an exit that ends while every
 * pool thread of a small real runtime is held.
 */
#include "shutdown.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "fakes/app_fixture.hpp"
#include "fakes/fake_capture_control.hpp"
#include "fakes/log_capture.hpp"
#include "runtime/runtime.hpp"

namespace velno {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class OrderlyExit : public ::testing::Test {
 protected:
  void start(int code) {
    f_.runtime.spawn(orderly_exit(f_.app, code));
    settle();
  }
  // Alternates until the main loop reports nothing pending, because a main-loop callback can queue
  // more runtime work and the reverse.
  void settle() {
    f_.runtime.run_until_idle();
    while (f_.main_loop.run_pending() > 0) f_.runtime.run_until_idle();
  }
  // Registers the fake under the CaptureControl interface; tests that skip this run the exit with
  // no capture control managed.
  void with_capture() { f_.state.manage(std::shared_ptr<CaptureControl>(capture_)); }

  testing::LogCapture log_;
  testing::AppFixture f_;
  std::shared_ptr<testing::FakeCaptureControl> capture_ = std::make_shared<testing::FakeCaptureControl>();
};

TEST_F(OrderlyExit, EndsTheProcessFromTheMainLoopWithTheCode) {
  // Spawns without settling so the state between the runtime step and the main-loop step can be
  // checked.
  f_.runtime.spawn(orderly_exit(f_.app, 3));
  f_.runtime.run_until_idle();
  EXPECT_FALSE(f_.windows.exit_code) << "only the main loop ends the process";
  f_.main_loop.run_pending();
  EXPECT_EQ(f_.windows.exit_code, 3);
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(OrderlyExit, ReleasesARunningCaptureFirst) {
  with_capture();
  capture_->stop_outcome = true;
  start(0);
  EXPECT_EQ(capture_->stops_finished.load(), 1);
  EXPECT_EQ(f_.windows.exit_code, 0);
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib: running capture released before exit"}));
}

TEST_F(OrderlyExit, AFailedReleaseIsLoggedAndTheExitGoesOn) {
  with_capture();
  capture_->stop_outcome = fail(AppError::unexpected("audio worker unreachable"));
  start(0);
  EXPECT_EQ(f_.windows.exit_code, 0);
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib: could not release the running capture before exit "
                                 "error=unexpected: audio worker unreachable"}));
}

// Traced: the 5s stop starts and 999ms pass with no exit. One more millisecond reaches the 1000ms
// limit, so the exit ends with 0 while stops_finished is still 0. Five seconds later the stop
// completes, once.
TEST_F(OrderlyExit, ASlowReleaseIsWaitedForOneSecondAtMost) {
  with_capture();
  capture_->stop_takes = 5s;
  start(0);
  f_.runtime.advance(999ms);
  settle();
  EXPECT_FALSE(f_.windows.exit_code);
  f_.runtime.advance(1ms);
  settle();
  EXPECT_EQ(f_.windows.exit_code, 0);
  EXPECT_EQ(capture_->stops_finished.load(), 0);
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib: capture release did not finish in time; exiting anyway"}));
  // The release still finishes on its own afterwards, and nobody answers it twice.
  f_.runtime.advance(5s);
  EXPECT_EQ(capture_->stops_finished.load(), 1);
}

TEST_F(OrderlyExit, NoCaptureRunningMeansNothingToLog) {
  // The default stop_outcome stands for no running capture: stop is still called once, but nothing
  // is logged.
  with_capture();
  start(0);
  EXPECT_EQ(capture_->stops.load(), 1);
  EXPECT_EQ(f_.windows.exit_code, 0);
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(OrderlyExit, BeginningAnExitArmsTheDeadlineBeforeAnyStepRuns) {
  // A one-hour limit and a no-op callback keep the deadline from firing during the test.
  auto deadline = std::make_shared<ExitDeadline>(std::chrono::hours{1}, [](int) {});
  f_.state.manage(deadline);
  begin_orderly_exit(f_.app, 143);
  EXPECT_EQ(deadline->armed_code(), 143) << "armed on the calling thread, before the runtime ran anything";
  EXPECT_FALSE(f_.windows.exit_code);
  settle();
  EXPECT_EQ(f_.windows.exit_code, 143);
}

TEST(ExitDeadline, EndsOnceWithTheCodeOfTheFirstExit) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> ended;
  {
    // A 1ms limit makes the callback fire soon after arming; it records each code under the mutex
    // and wakes the waiter.
    ExitDeadline deadline{std::chrono::milliseconds{1}, [&](int code) {
                            std::lock_guard lock{mutex};
                            ended.push_back(code);
                            changed.notify_all();
                          }};
    EXPECT_EQ(deadline.armed_code(), -1);
    deadline.arm(3);
    deadline.arm(9);
    EXPECT_EQ(deadline.armed_code(), 3);
    std::unique_lock lock{mutex};
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds{30}, [&] { return !ended.empty(); }));
  }
  // The deadline was destroyed at the end of the block, so this also checks that destruction did
  // not end a second time.
  std::lock_guard lock{mutex};
  EXPECT_EQ(ended, std::vector<int>{3});
}

// Calls that wait on a service, a keyring or a disk may hold every thread of both pools; the
// exit waits for none of them.
TEST(OrderlyExitWithHeldPools, EndsWhileEveryPoolThreadIsHeld) {
  testing::LogCapture log;
  testing::AppFixture fakes;
  runtime::Runtime::Options small;
  // Two threads per pool, so two held calls fill the blocking pool and two fill the transfer pool.
  small.worker_threads = 2;
  small.blocking_threads = 2;
  small.transfer_threads = 2;
  runtime::Runtime runtime{small};
  AppHandle app{fakes.state,  runtime,           fakes.main_loop, fakes.windows,
                fakes.events, fakes.shortcuts,   fakes.autostart, fakes.notifier,
                fakes.popup,  fakes.credentials, fakes.injector,  fakes.app.make_client};
  fakes.state.manage(std::shared_ptr<CaptureControl>(std::make_shared<testing::FakeCaptureControl>()));

  // held counts calls that have entered; release lets them all return.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    int held = 0;
    bool release = false;
  };
  auto hold = std::make_shared<Hold>();
  auto held_call = [](std::shared_ptr<Hold> h) {
    std::unique_lock lock{h->mutex};
    ++h->held;
    h->changed.notify_all();
    h->changed.wait(lock, [&] { return h->release; });
    return true;
  };
  auto occupy = [](runtime::Runtime& rt, std::shared_ptr<Hold> h, bool transfer,
                   bool (*work)(std::shared_ptr<Hold>)) -> runtime::Task<void> {
    auto job = [h, work] { return work(h); };
    if (transfer) {
      (void)co_await rt.spawn_transfer(std::move(job));
    } else {
      (void)co_await rt.spawn_blocking(std::move(job));
    }
  };
  // Two blocking then two transfer calls, one for each thread of those two pools.
  for (const bool transfer : {false, false, true, true}) runtime.spawn(occupy(runtime, hold, transfer, held_call));
  {
    std::unique_lock lock{hold->mutex};
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds{30}, [&] { return hold->held == 4; }));
  }

  runtime.spawn(orderly_exit(app, 143));
  // The main loop runs until the exit code is set or 30 seconds pass; ended is false on timeout.
  const bool ended =
      fakes.main_loop.run_until([&] { return fakes.windows.exit_code.has_value(); }, std::chrono::seconds{30});
  {
    // Releasing before shutdown lets the held pool threads return so the runtime can stop them.
    std::lock_guard lock{hold->mutex};
    hold->release = true;
    hold->changed.notify_all();
  }
  runtime.shutdown(std::chrono::seconds{30});
  EXPECT_TRUE(ended) << "the exit waited for a held pool";
  EXPECT_EQ(fakes.windows.exit_code, 143);
}

}  // namespace
}  // namespace velno
