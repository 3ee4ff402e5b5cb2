/*
 * These tests check restart_process against fakes. Each test has a fixture that owns an app
 * fixture and a shared journal. The fake single-instance lock and the fake relauncher both append
 * to that journal. The fixture also holds a ProcessControl built over those fakes with a fixed
 * argument list. Each test sets failure fields on the fakes, drives the coroutine with restart(),
 * then checks the journal order, the launched arguments, the answer and the captured log. Because
 * both fakes write to one journal, it is what shows the order of release, relaunch and reclaim.
 */
#include "process_control.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "fakes/app_fixture.hpp"
#include "fakes/fake_capture_control.hpp"
#include "fakes/fake_relauncher.hpp"
#include "fakes/fake_single_instance.hpp"
#include "fakes/log_capture.hpp"

namespace velno {
namespace {

using Lines = std::vector<std::string>;

class RestartProcess : public ::testing::Test {
 protected:
  // Returns an empty optional only if the task never got as far as writing its answer. After the
  // first idle run, runtime turns and main-loop turns alternate until a loop turn finds nothing
  // pending, so work that one side queues for the other still runs.
  std::optional<Result<void>> restart() {
    std::optional<Result<void>> answer;
    // self and out are lambda parameters, not captures. A coroutine lambda's captures live in the
    // temporary closure, which dies at the end of this statement while the frame may still be
    // suspended. Parameters are copied into the frame.
    f_.runtime.spawn([](RestartProcess* self, std::optional<Result<void>>* out) -> runtime::Task<void> {
      *out = co_await restart_process(self->f_.app, self->control_);
    }(this, &answer));
    f_.runtime.run_until_idle();
    while (f_.main_loop.run_pending() > 0) f_.runtime.run_until_idle();
    return answer;
  }

  testing::LogCapture log_;
  testing::AppFixture f_;
  // Declared before the two fakes that keep a reference to it. Members are initialized in
  // declaration order, so moving it below them would hand them an unconstructed vector.
  std::vector<std::string> journal_;
  testing::FakeSingleInstance single_instance_{journal_};
  testing::FakeRelauncher relauncher_{journal_};
  // The "a b" argument holds a space, so the first test's check of launches[0] shows that
  // arguments reach the relauncher as separate elements.
  ProcessControl control_{single_instance_, relauncher_, {"/usr/bin/velno", "--minimized", "a b"}};
};

TEST_F(RestartProcess, ReleasesCaptureThenTheClaimThenRelaunchesWithTheArguments) {
  auto capture = std::make_shared<testing::FakeCaptureControl>();
  capture->stop_outcome = true;
  f_.state.manage(std::shared_ptr<CaptureControl>(capture));
  const auto answer = restart();
  EXPECT_EQ(capture->stops_finished.load(), 1) << "the running capture is released first";
  ASSERT_EQ(relauncher_.launches.size(), 1U);
  EXPECT_EQ(relauncher_.launches[0], (std::vector<std::string>{"/usr/bin/velno", "--minimized", "a b"}));
  // The fake's exec fails, so the claim is taken back after it.
  EXPECT_EQ(journal_, (Lines{"release", "relaunch", "reclaim"}));
  EXPECT_TRUE(answer.has_value());
}

TEST_F(RestartProcess, AFailedExecTakesTheSingleInstanceBackAndAnswersTheError) {
  relauncher_.error = EACCES;
  const auto answer = restart();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  // The fake relauncher reports EACCES, which comes back wrapped under the "restart failed"
  // context.
  EXPECT_EQ(fmt_app_error(answer->error()), "unexpected: restart failed: I/O error: Permission denied (os error 13)");
  EXPECT_TRUE(single_instance_.held);
  // No exit code was set on the windows, so a failed exec leaves the app running.
  EXPECT_FALSE(f_.windows.exit_code) << "the process goes on";
}

TEST_F(RestartProcess, AFailedReclaimIsLoggedAndTheRestartErrorStillAnswered) {
  single_instance_.reclaim_error = AppError::io_text("lock taken");
  // Even though reclaiming fails, the answer is still the restart error. The reclaim failure only
  // appears in the log.
  const auto answer = restart();
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(*answer);
  EXPECT_EQ(journal_, (Lines{"release", "relaunch", "reclaim"}));
  bool logged = false;
  for (const auto& line : log_.lines())
    logged = logged || line.find("could not take the single instance back") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace velno
