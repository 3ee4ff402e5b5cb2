// The updater's and process control's host commands through the table: main only, the exit
// code's range, a failed restart's answer, an updater error's text. The download's events are
// proved against a served release in the integration tests (updater_test.cpp).
#include "host/update_process_commands.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_relauncher.hpp"
#include "fakes/fake_single_instance.hpp"
#include "fakes/host_call_fixture.hpp"
#include "platform/linux/unsupported_update_installer.hpp"
#include "process_control.hpp"
#include "updater/updater.hpp"

namespace velno::host {
namespace {

using Answers = std::vector<testing::RecordingResponder::Answer>;

class UpdateProcessCommands : public ::testing::Test {
 protected:
  UpdateProcessCommands() {
    register_update_process_commands(
        host_.table, UpdateProcessServices{.app = &host_.app.app, .updater = &updater_, .process = &process_});
  }
  static Answers refused(std::string text) { return {{false, "\"" + text + "\""}}; }

  testing::HostCallFixture host_;
  std::vector<std::string> journal_;
  testing::FakeSingleInstance single_instance_{journal_};
  testing::FakeRelauncher relauncher_{journal_};
  ProcessControl process_{single_instance_, relauncher_, {"velno", "--minimized"}};
  platform::UnsupportedUpdateInstaller installer_;
  updater::Updater updater_{updater::UpdaterOptions{}, installer_};  // no key built in
};

TEST_F(UpdateProcessCommands, ThePopupCanCallNoneOfThem) {
  for (const char* cmd : {"updater:check", "updater:download_and_install", "process:restart", "process:exit"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(host_.call("popup", cmd, R"({"code":0})"),
              refused(std::string{"host command "} + cmd + " is not allowed in this window"));
  }
  EXPECT_TRUE(journal_.empty());
  EXPECT_FALSE(host_.app.windows.exit_code);
}

TEST_F(UpdateProcessCommands, AnUpdaterWithoutKeyAnswersNotConfigured) {
  for (const char* cmd : {"updater:check", "updater:download_and_install"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(host_.call("main", cmd), refused("the updater is not configured: this build has no update public key"));
  }
  EXPECT_TRUE(host_.sent().empty());
}

TEST_F(UpdateProcessCommands, ExitNeedsACodeFrom0To255) {
  for (const char* args :
       {R"({})", R"({"code":-1})", R"({"code":256})", R"({"code":"3"})", R"({"code":1.5})", R"({"code":null})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(host_.call("main", "process:exit", args),
              refused("host command process:exit needs an integer `code` from 0 to 255"));
    EXPECT_FALSE(host_.app.windows.exit_code);
  }
  EXPECT_EQ(host_.call("main", "process:exit", R"({"code":7})"), Answers{}) << "the process ends unanswered";
  EXPECT_EQ(host_.app.windows.exit_code, 7);
}

TEST_F(UpdateProcessCommands, AFailedRestartIsAnsweredAndTheProcessGoesOn) {
  relauncher_.error = ENOEXEC;
  EXPECT_EQ(host_.call("main", "process:restart"),
            refused("restart failed: I/O error: Exec format error (os error 8)"));
  EXPECT_EQ(relauncher_.launches, (std::vector<std::vector<std::string>>{{"velno", "--minimized"}}));
  EXPECT_EQ(journal_, (std::vector<std::string>{"release", "relaunch", "reclaim"}));
  EXPECT_FALSE(host_.app.windows.exit_code);
}

}  // namespace
}  // namespace velno::host
