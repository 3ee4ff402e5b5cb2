#include "hotkey/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "dispatcher.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/fake_capture_control.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/recording_responder.hpp"
#include "hotkey/registration.hpp"
#include "hotkey/state.hpp"
#include "settings.hpp"

namespace velno::hotkey {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;
using Emitted = testing::FakeWindowHost::Emitted;
using Lines = std::vector<std::string>;
using Ops = std::vector<std::string>;

constexpr const char* kIgnored = "DEBUG velno_lib::hotkey: shortcut activation ignored (debounce)";
constexpr const char* kEmptyStop =
    R"({"result":{"uuid":"","path":"","sidecar_path":"","duration_ms":0,"sample_rate":16000,"channels":1,)"
    R"("samples_written":0,"bytes_written":0,"device_name":"","wav_sha256":""}})";

Chord chord(const char* text) { return *parse_chord(text); }

class HotkeyDispatch : public ::testing::Test {
 protected:
  HotkeyDispatch() {
    f_.state.manage(std::make_shared<SettingsState>(default_settings()));
    f_.state.manage(pause_);
    f_.state.manage(guard_);
    f_.state.manage(std::shared_ptr<CaptureControl>(capture_));
  }

  // A press as the service delivers it, then every task it started, window steps included.
  void press(const char* text) {
    on_global_shortcut(f_.app, chord(text), KeyState::pressed);
    settle();
  }
  void settle() {
    f_.runtime.run_until_idle();
    while (f_.main_loop.run_pending() > 0) f_.runtime.run_until_idle();
  }

  testing::AppFixture f_;
  std::shared_ptr<PauseState> pause_ = std::make_shared<PauseState>();
  std::shared_ptr<HotkeyGuard> guard_ = std::make_shared<HotkeyGuard>();
  std::shared_ptr<testing::FakeCaptureControl> capture_ = std::make_shared<testing::FakeCaptureControl>();
  testing::LogCapture log_;
};

TEST_F(HotkeyDispatch, DebounceAcceptsPressesAtLeast800msApart) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> at;  // since the first press
    std::vector<bool> accepted;
  };
  const Case cases[] = {
      {"a press in between is ignored and does not move the instant", {0ms, 500ms, 900ms}, {true, false, true}},
      {"exactly 800 ms apart", {0ms, 800ms}, {true, true}},
      {"one millisecond short", {0ms, 799ms, 800ms}, {true, false, true}},
      {"measured from the last accepted press", {0ms, 800ms, 1599ms, 1600ms}, {true, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture f;
    f.state.manage(std::make_shared<HotkeyGuard>());
    auto capture = std::make_shared<testing::FakeCaptureControl>();
    f.state.manage(std::shared_ptr<CaptureControl>(capture));
    const runtime::TimePoint start = f.runtime.now();
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      SCOPED_TRACE(i);
      f.runtime.advance(start + c.at[i] - f.runtime.now());
      const int before = capture->toggles.load();
      log_.clear();
      on_global_shortcut(f.app, chord("Ctrl+Space"), KeyState::pressed);
      f.runtime.run_until_idle();
      EXPECT_EQ(capture->toggles.load() - before, c.accepted[i] ? 1 : 0);
      EXPECT_EQ(log_.contains(kIgnored), !c.accepted[i]);
    }
  }
}

TEST_F(HotkeyDispatch, AnAcceptedPressLogsTheToggleOutcome) {
  press("Ctrl+Space");
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::hotkey: shortcut toggle outcome=Started { uuid: "
                                 "\"11111111-2222-4333-8444-555555555555\" }"}));
  f_.runtime.advance(800ms);
  capture_->toggle_outcome = fail(AppError::config("already recording — stop the current capture first"));
  log_.clear();
  press("Ctrl+Space");
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: shortcut toggle failed error=invalid configuration: "
                                 "already recording — stop the current capture first"}));
}

TEST_F(HotkeyDispatch, AGuardWhoseHolderFailedIgnoresEveryPress) {
  try {
    auto held = guard_->last_accepted.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  press("Ctrl+Space");
  EXPECT_EQ(capture_->toggles.load(), 0);
  EXPECT_EQ(log_.lines(), (Lines{kIgnored}));
}

TEST_F(HotkeyDispatch, WithoutTheCaptureSeamThePressIsAFailedToggle) {
  testing::AppFixture f;
  f.state.manage(std::make_shared<HotkeyGuard>());
  on_global_shortcut(f.app, chord("Ctrl+Space"), KeyState::pressed);
  f.runtime.run_until_idle();
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: shortcut toggle failed error=unexpected: the capture "
                                 "toggle is not available in this build yet"}));
}

TEST_F(HotkeyDispatch, ReleasesStartNothing) {
  on_global_shortcut(f_.app, chord("Ctrl+Space"), KeyState::released);
  on_global_shortcut(f_.app, chord("Ctrl+Shift+Space"), KeyState::released);
  settle();
  EXPECT_EQ(capture_->toggles.load(), 0);
  EXPECT_EQ(f_.windows.ops, Ops{});
  EXPECT_EQ(f_.windows.emitted(), std::vector<Emitted>{});
}

TEST_F(HotkeyDispatch, AnyChordButTheNotesChordDictates) {
  f_.state.get<SettingsState>()->lock()->hotkey = "Alt+KeyD";
  press("Alt+KeyD");
  EXPECT_EQ(capture_->toggles.load(), 1);
  EXPECT_EQ(f_.windows.ops, Ops{});
}

TEST_F(HotkeyDispatch, TheNotesChordBringsMainForwardThenTellsThePage) {
  press("Ctrl+Shift+Space");
  EXPECT_EQ(capture_->toggles.load(), 0);
  EXPECT_EQ(f_.windows.ops, (Ops{"show main", "focus main", "unminimize main"}));
  EXPECT_EQ(f_.windows.emitted(), (std::vector<Emitted>{{"note-shortcut-pressed", "{}"}}));
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(HotkeyDispatch, NotesChordFailuresAreLoggedAndSkipped) {
  f_.windows.fail_window_ops = true;
  f_.windows.fail_emit = true;
  press("Ctrl+Shift+Space");
  EXPECT_EQ(f_.windows.ops, (Ops{"show main", "focus main", "unminimize main"}));
  EXPECT_EQ(log_.lines(),
            (Lines{"WARN velno_lib::hotkey: failed to show main window for notes shortcut error=unexpected: window "
                   "operation failed",
                   "WARN velno_lib::hotkey: failed to focus main window for notes shortcut error=unexpected: window "
                   "operation failed",
                   "DEBUG velno_lib::hotkey: unminimize main window (notes shortcut) error=unexpected: window "
                   "operation failed",
                   "WARN velno_lib::hotkey: failed to emit NoteShortcutPressed error=unexpected: window layer "
                   "refused the event"}));
}

TEST_F(HotkeyDispatch, TheNotesChordWithoutAMainWindowStillTellsThePages) {
  f_.windows.windows.erase("main");
  press("Ctrl+Shift+Space");
  EXPECT_EQ(f_.windows.ops, Ops{});
  EXPECT_EQ(f_.windows.emitted(), (std::vector<Emitted>{{"note-shortcut-pressed", "{}"}}));
}

class SetHotkeyPaused : public HotkeyDispatch {
 protected:
  Result<bool> run(bool paused) { return f_.runtime.block_on(set_hotkey_paused(f_.app, *capture_, paused)); }
  void SetUp() override {
    ASSERT_TRUE(register_shortcuts(f_.app));
    log_.clear();
  }
};

TEST_F(SetHotkeyPaused, PausingStopsARunningCaptureAndAnnouncesBoth) {
  capture_->stop_outcome = true;
  EXPECT_EQ(run(true), true);
  EXPECT_EQ(capture_->stops.load(), 1);
  EXPECT_EQ(f_.windows.emitted(),
            (std::vector<Emitted>{{"recording-stopped", kEmptyStop}, {"hotkey-status-changed", R"({"paused":true})"}}));
  EXPECT_TRUE(pause_->paused.load());
  EXPECT_EQ(f_.shortcuts.registered_texts(), std::vector<std::string>{});
}

TEST_F(SetHotkeyPaused, PausingAgainWhileCapturingStopsItWithoutTouchingTheChords) {
  ASSERT_TRUE(run(true));
  const auto calls = f_.shortcuts.calls();
  capture_->stop_outcome = true;
  EXPECT_EQ(run(true), true);
  EXPECT_EQ(f_.shortcuts.calls(), calls);
  const auto emitted = f_.windows.emitted();
  ASSERT_EQ(emitted.size(), 3U);
  EXPECT_EQ(emitted[1], (Emitted{"recording-stopped", kEmptyStop}));
  EXPECT_EQ(emitted[2], (Emitted{"hotkey-status-changed", R"({"paused":true})"}));
}

TEST_F(SetHotkeyPaused, PausingWhileIdleAnnouncesOnlyThePause) {
  EXPECT_EQ(run(true), true);
  EXPECT_EQ(capture_->stops.load(), 1);
  EXPECT_EQ(f_.windows.emitted(), (std::vector<Emitted>{{"hotkey-status-changed", R"({"paused":true})"}}));
}

TEST_F(SetHotkeyPaused, AFailedStopIsLoggedAndThePauseGoesOn) {
  capture_->stop_outcome = fail(AppError::config("not recording — call start before stop"));
  EXPECT_EQ(run(true), true);
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: stopping active capture before pausing failed "
                                 "error=invalid configuration: not recording — call start before stop",
                                 "INFO velno_lib::hotkey: global shortcuts paused"}));
  EXPECT_EQ(f_.windows.emitted(), (std::vector<Emitted>{{"hotkey-status-changed", R"({"paused":true})"}}));
}

TEST_F(SetHotkeyPaused, ResumingNeverTouchesTheCapture) {
  ASSERT_TRUE(run(true));
  capture_->stop_outcome = true;
  const int stops = capture_->stops.load();
  EXPECT_EQ(run(false), false);
  EXPECT_EQ(capture_->stops.load(), stops);
  EXPECT_EQ(f_.windows.emitted().back(), (Emitted{"hotkey-status-changed", R"({"paused":false})"}));
  EXPECT_EQ(f_.shortcuts.registered_texts(), (std::vector<std::string>{"Ctrl+Space", "Ctrl+Shift+Space"}));
}

TEST_F(SetHotkeyPaused, AFailedResumeIsAnsweredWithoutAnEvent) {
  ASSERT_TRUE(run(true));
  f_.shortcuts.refuse("Ctrl+Space", "cannot register Ctrl+Space: held elsewhere");
  const auto before = f_.windows.emitted();
  auto resumed = run(false);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(),
            AppError::config("register dictation shortcut: cannot register Ctrl+Space: held elsewhere"));
  EXPECT_EQ(f_.windows.emitted(), before);
}

TEST_F(SetHotkeyPaused, EmitFailuresAreIgnoredWithoutALog) {
  capture_->stop_outcome = true;
  f_.windows.fail_emit = true;
  EXPECT_EQ(run(true), true);
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::hotkey: global shortcuts paused"}));
}

TEST_F(SetHotkeyPaused, TheCommandReadsItsArgumentAndNeedsTheCaptureSeam) {
  commands::Dispatcher dispatcher{f_.app};
  register_hotkey_commands(dispatcher);
  auto call = [&](testing::AppFixture& f, commands::Dispatcher& d, std::string_view args) {
    std::shared_ptr<testing::RecordingResponder> responder;
    d.dispatch(testing::make_call("set_hotkey_paused", args, responder));
    f.runtime.run_until_idle();
    return responder->answers();
  };
  using Answers = std::vector<testing::RecordingResponder::Answer>;
  EXPECT_EQ(call(f_, dispatcher, R"({"paused":true})"), (Answers{{true, "true"}}));
  EXPECT_EQ(call(f_, dispatcher, R"({"paused":"yes"})").at(0).ok, false);

  f_.shortcuts.refuse("Ctrl+Space", "held elsewhere");
  EXPECT_EQ(call(f_, dispatcher, R"({"paused":false})"),
            (Answers{{false, R"({"kind":"config","message":"invalid configuration: register dictation shortcut: )"
                             R"(held elsewhere"})"}}));

  testing::AppFixture bare;
  commands::Dispatcher bare_dispatcher{bare.app};
  register_hotkey_commands(bare_dispatcher);
  EXPECT_EQ(call(bare, bare_dispatcher, R"({"paused":true})"),
            (Answers{{false, "\"" + commands::missing_state_text("set_hotkey_paused") + "\""}}));
}

}  // namespace
}  // namespace velno::hotkey
