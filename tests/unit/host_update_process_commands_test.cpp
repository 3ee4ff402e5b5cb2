// The updater's and process control's host commands through the table: main only, the exit
// code's range, a failed restart's answer, an updater error's text. The download's events are
// proved against a served release in the integration tests (updater_test.cpp).
#include "host/update_process_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "fakes/fake_clipboard.hpp"
#include "fakes/fake_host_windows.hpp"
#include "fakes/fake_relauncher.hpp"
#include "fakes/fake_single_instance.hpp"
#include "fakes/fake_sleeper.hpp"
#include "fakes/host_call_fixture.hpp"
#include "host/host_services.hpp"
#include "platform/linux/unsupported_update_installer.hpp"
#include "platform/opener.hpp"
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

// An opener that launches nothing: the test below needs only the handlers to be registered.
class NoOpener final : public platform::Opener {
 public:
  Result<void> open_url(std::string_view) override { return {}; }
  Result<void> open_folder(const std::filesystem::path&) override { return {}; }
};

// What the main page is granted is what the host serves, and nothing more: a granted name
// without a handler only answers "not available", and a handler outside the grant is dead.
TEST_F(UpdateProcessCommands, TheGrantIsExactlyWhatTheHostServes) {
  testing::FakeHostWindows windows;
  testing::FakeSleeper timeline;
  testing::FakeClipboard clipboard{timeline};
  NoOpener opener;
  const HostServices services{.windows = &windows,
                              .opener = &opener,
                              .clipboard = &clipboard,
                              .run_blocking = [](std::function<void()> work) { work(); },
                              .platform_name = "linux"};
  register_host_services(host_.table, services);  // as the composition root does, beside the above

  std::vector<std::string> granted(host_.context().capability.permissions.begin(),
                                   host_.context().capability.permissions.end());
  granted.emplace_back(kClipboardWriteText);  // ours, beside the grant
  std::sort(granted.begin(), granted.end());
  EXPECT_EQ(host_.table.names(), granted);

  // The download alone is not served; the page downloads and installs in one call.
  EXPECT_EQ(host_.call("main", "updater:download"), refused("unknown host command updater:download"));
}

}  // namespace
}  // namespace velno::host
