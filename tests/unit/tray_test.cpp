/*
 * Tests the tray menu, built on a FakeTray over a fake app, runtime and main loop. SetUp manages
 * settings, a pause state and a fake capture control, registers the global shortcuts, builds the
 * tray and clears the log, so each test sees only its own lines. A click passes an item id to the
 * tray and then settles runtime and main-loop work in turn. The tests check the icon and its
 * items, build failures, bringing the main window forward, pausing and resuming shortcuts with the
 * item text kept on the main loop, quitting through the orderly exit, and unknown ids.
 */
#include "tray.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/app_fixture.hpp"
#include "fakes/fake_capture_control.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/log_capture.hpp"
#include "hotkey/dispatch.hpp"
#include "hotkey/registration.hpp"
#include "hotkey/state.hpp"
#include "settings.hpp"

namespace velno::tray {
namespace {

using Emitted = testing::FakeWindowHost::Emitted;
using Lines = std::vector<std::string>;
using Ops = std::vector<std::string>;

platform::RgbaImage icon_image() {
  // Two by one pixels at four RGBA bytes each gives eight bytes.
  return platform::RgbaImage{.width = 2, .height = 1, .pixels = {255, 0, 0, 255, 0, 0, 255, 128}};
}

class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    f_.state.manage(std::make_shared<SettingsState>(default_settings()));
    f_.state.manage(pause_);
    f_.state.manage(std::shared_ptr<CaptureControl>(capture_));
    ASSERT_TRUE(hotkey::register_shortcuts(f_.app));
    ASSERT_TRUE(build_tray(f_.app, tray_, icon_image()));
    // Drops the initialization line logged by build_tray.
    log_.clear();
  }

  // A click, then whatever it started on the runtime and the main loop.
  void click(std::string_view id) {
    tray_.click(id);
    settle();
  }
  void settle() {
    f_.runtime.run_until_idle();
    while (f_.main_loop.run_pending() > 0) f_.runtime.run_until_idle();
  }

  testing::LogCapture log_;
  testing::AppFixture f_;
  testing::FakeTray tray_;
  std::shared_ptr<hotkey::PauseState> pause_ = std::make_shared<hotkey::PauseState>();
  std::shared_ptr<testing::FakeCaptureControl> capture_ = std::make_shared<testing::FakeCaptureControl>();
};

TEST_F(TrayMenu, ShowsTheIconWithItsThreeItems) {
  ASSERT_TRUE(tray_.created);
  const platform::TrayIcon& icon = *tray_.created;
  EXPECT_EQ(icon.id, "velno-tray");
  EXPECT_EQ(icon.tooltip, "Velno — dictado por voz");
  EXPECT_EQ(icon.image.width, 2U);
  EXPECT_EQ(icon.image.pixels, icon_image().pixels);
  ASSERT_EQ(icon.items.size(), 3U);
  EXPECT_EQ(icon.items[0].id + "=" + icon.items[0].text, "open=Abrir Velno");
  EXPECT_EQ(icon.items[1].id + "=" + icon.items[1].text, "pause=Pausar atajo");
  EXPECT_EQ(icon.items[2].id + "=" + icon.items[2].text, "quit=Salir");
}

TEST_F(TrayMenu, BuildingLogsOnceItIsUpAndReportsTheFirstFailure) {
  // A fresh fixture and fresh trays keep these builds apart from the tray made in SetUp.
  testing::AppFixture f;
  testing::FakeTray ok;
  log_.clear();
  ASSERT_TRUE(build_tray(f.app, ok, icon_image()));
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::tray: system tray initialized"}));

  testing::FakeTray no_icon;
  log_.clear();
  auto missing = build_tray(f.app, no_icon, std::nullopt);
  // With no icon image the build fails before any tray is created.
  ASSERT_FALSE(missing);
  EXPECT_NE(fmt_app_error(missing.error()).find("default window icon"), std::string::npos);
  EXPECT_FALSE(no_icon.created) << "no icon, no tray";

  testing::FakeTray refusing;
  refusing.fail_create = true;
  auto refused = build_tray(f.app, refusing, icon_image());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::unexpected("no tray service"));
  // The log was cleared only before the icon-less build, so this checks that neither failure
  // logged anything.
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(TrayMenu, OpenBringsMainForwardAndIgnoresFailures) {
  click("open");
  EXPECT_EQ(f_.windows.ops, (Ops{"show main", "unminimize main", "focus main"}));
  // Failing window ops are still all attempted, adding three more ops, and nothing is logged.
  f_.windows.fail_window_ops = true;
  click("open");
  EXPECT_EQ(f_.windows.ops.size(), 6U);
  f_.windows.windows.erase("main");
  click("open");
  EXPECT_EQ(f_.windows.ops.size(), 6U) << "no main window: nothing happens";
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(TrayMenu, PauseAndResumeFromTheTray) {
  click("pause");
  EXPECT_TRUE(pause_->paused.load());
  // Pausing unregisters every shortcut; resuming below registers both again.
  EXPECT_EQ(f_.shortcuts.registered_texts(), std::vector<std::string>{});
  EXPECT_EQ(tray_.text_of("pause"), "Reanudar atajo");
  EXPECT_EQ(f_.windows.emitted(), (std::vector<Emitted>{{"hotkey-status-changed", R"({"paused":true})"}}));
  EXPECT_TRUE(log_.contains("INFO velno_lib::tray: global shortcuts paused from tray"));

  click("pause");
  EXPECT_FALSE(pause_->paused.load());
  EXPECT_EQ(f_.shortcuts.registered_texts(), (std::vector<std::string>{"Ctrl+Space", "Ctrl+Shift+Space"}));
  EXPECT_EQ(tray_.text_of("pause"), "Pausar atajo");
  EXPECT_EQ(f_.windows.emitted().back(), (Emitted{"hotkey-status-changed", R"({"paused":false})"}));
  EXPECT_TRUE(log_.contains("INFO velno_lib::tray: global shortcuts resumed from tray"));
}

TEST_F(TrayMenu, ThePauseItemFollowsAPauseMadeByThePages) {
  // The pages' command runs on the runtime; the item's text changes on the main loop.
  EXPECT_EQ(f_.runtime.block_on(hotkey::set_hotkey_paused(f_.app, *capture_, true)), true);
  settle();
  EXPECT_EQ(tray_.text_of("pause"), "Reanudar atajo");

  click("pause");
  EXPECT_FALSE(pause_->paused.load());
  EXPECT_EQ(tray_.text_of("pause"), "Pausar atajo");
  EXPECT_TRUE(log_.contains("INFO velno_lib::tray: global shortcuts resumed from tray"));

  // A pause and a resume before settling leave the item on its pause text.
  EXPECT_EQ(f_.runtime.block_on(hotkey::set_hotkey_paused(f_.app, *capture_, true)), true);
  EXPECT_EQ(f_.runtime.block_on(hotkey::set_hotkey_paused(f_.app, *capture_, false)), false);
  settle();
  EXPECT_EQ(tray_.text_of("pause"), "Pausar atajo");
}

TEST_F(TrayMenu, TheTextChangesOnlyOnTheMainLoop) {
  // The event is emitted from another thread; the text changes only once settle runs the main
  // loop.
  std::thread pages{[&] { (void)events::emit_hotkey_status_changed(f_.events, true); }};
  pages.join();
  pause_->paused = true;
  EXPECT_EQ(tray_.text_of("pause"), "Pausar atajo") << "changed off the main loop";
  settle();
  EXPECT_EQ(tray_.text_of("pause"), "Reanudar atajo");
}

TEST_F(TrayMenu, PausingFromTheTrayLeavesARunningCaptureAlone) {
  // Marks a capture as running; pausing does not stop it, so stops stays 0.
  capture_->stop_outcome = true;
  click("pause");
  EXPECT_EQ(capture_->stops.load(), 0);
  EXPECT_TRUE(pause_->paused.load());
}

TEST_F(TrayMenu, AFailedResumeIsLoggedAndTheItemOffersToPauseAgain) {
  click("pause");
  const auto emitted = f_.windows.emitted();
  // Resuming now fails on the dictation shortcut. The pause still ends, but no event is emitted
  // and a warning is logged.
  f_.shortcuts.refuse("Ctrl+Space", "held elsewhere");
  log_.clear();
  click("pause");
  EXPECT_FALSE(pause_->paused.load()) << "a failed resume still ends the pause";
  EXPECT_EQ(tray_.text_of("pause"), "Pausar atajo");
  EXPECT_EQ(f_.windows.emitted(), emitted) << "no event";
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::tray: tray: failed to toggle hotkey pause error=invalid "
                                 "configuration: register dictation shortcut: held elsewhere"}));
}

TEST_F(TrayMenu, ATextThatCannotBeChangedIsIgnored) {
  // The paused state, the event and the log line still follow when the text cannot be set.
  tray_.fail_set_text = true;
  click("pause");
  EXPECT_TRUE(pause_->paused.load());
  EXPECT_EQ(f_.windows.emitted().size(), 1U);
  EXPECT_TRUE(log_.contains("INFO velno_lib::tray: global shortcuts paused from tray"));
}

TEST_F(TrayMenu, QuitReleasesTheCaptureFlushesAndExitsWithZero) {
  capture_->stop_outcome = true;
  // Calls the tray directly instead of click, so the state before settling can be checked. The
  // quit is logged at once, but the exit waits for the runtime.
  tray_.click("quit");
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::tray: quit requested from tray"}));
  EXPECT_FALSE(f_.windows.exit_code) << "the exit waits for the release";
  settle();
  EXPECT_EQ(capture_->stops_finished.load(), 1);
  EXPECT_EQ(f_.windows.exit_code, 0);
}

TEST_F(TrayMenu, AnUnknownIdIsOnlyLogged) {
  // Only a warning results: no window op, event, text change or exit.
  click("bogus");
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::tray: unknown tray menu id id=\"bogus\""}));
  EXPECT_EQ(f_.windows.ops, Ops{});
  EXPECT_EQ(f_.windows.emitted(), std::vector<Emitted>{});
  EXPECT_EQ(tray_.text_changes, 0);
  EXPECT_FALSE(f_.windows.exit_code);
}

}  // namespace
}  // namespace velno::tray
