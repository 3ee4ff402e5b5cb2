#include "shutdown.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/app_fixture.hpp"
#include "fakes/fake_capture_control.hpp"
#include "fakes/log_capture.hpp"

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
  void settle() {
    f_.runtime.run_until_idle();
    while (f_.main_loop.run_pending() > 0) f_.runtime.run_until_idle();
  }
  void with_capture() { f_.state.manage(std::shared_ptr<CaptureControl>(capture_)); }

  testing::LogCapture log_;
  testing::AppFixture f_;
  std::shared_ptr<testing::FakeCaptureControl> capture_ = std::make_shared<testing::FakeCaptureControl>();
};

TEST_F(OrderlyExit, EndsTheProcessFromTheMainLoopWithTheCode) {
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
  with_capture();
  start(0);
  EXPECT_EQ(capture_->stops.load(), 1);
  EXPECT_EQ(f_.windows.exit_code, 0);
  EXPECT_EQ(log_.lines(), Lines{});
}

}  // namespace
}  // namespace velno
