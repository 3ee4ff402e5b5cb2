#include "hotkey/registration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "fakes/app_fixture.hpp"
#include "fakes/log_capture.hpp"
#include "hotkey/state.hpp"
#include "settings.hpp"

namespace velno::hotkey {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using Calls = std::vector<std::string>;

constexpr const char* kDictationRegistered =
    "INFO velno_lib::hotkey: dictation shortcut registered shortcut=Ctrl+Space";
constexpr const char* kNotesRegistered = "INFO velno_lib::hotkey: notes shortcut registered shortcut=Ctrl+Shift+Space";

Chord chord(const char* text) { return *parse_chord(text); }

class HotkeyRegistration : public ::testing::Test {
 protected:
  HotkeyRegistration() {
    f_.state.manage(std::make_shared<SettingsState>(default_settings()));
    f_.state.manage(pause_);
  }

  testing::AppFixture f_;
  std::shared_ptr<PauseState> pause_ = std::make_shared<PauseState>();
  testing::LogCapture log_;
};

TEST_F(HotkeyRegistration, RegistersTheDictationChordThenTheNotesChord) {
  ASSERT_TRUE(register_shortcuts(f_.app));
  EXPECT_EQ(f_.shortcuts.calls(), (Calls{"register Ctrl+Space", "register Ctrl+Shift+Space"}));
  EXPECT_EQ(log_.lines(), (Lines{kDictationRegistered, kNotesRegistered}));
  EXPECT_TRUE(dictation_shortcut_registered(f_.app));
}

TEST_F(HotkeyRegistration, TheDictationChordComesFromTheHotkeySetting) {
  f_.state.get<SettingsState>()->lock()->hotkey = " Alt+KeyD ";
  ASSERT_TRUE(register_shortcuts(f_.app));
  EXPECT_EQ(f_.shortcuts.calls(), (Calls{"register Alt+KeyD", "register Ctrl+Shift+Space"}));
  EXPECT_EQ(log_.lines().front(), "INFO velno_lib::hotkey: dictation shortcut registered shortcut=Alt+KeyD");
}

TEST_F(HotkeyRegistration, ChordsTheServiceAlreadyReportsAreLeftAloneSilently) {
  f_.shortcuts.preload(chord("Ctrl+Space"));
  f_.shortcuts.preload(chord("Ctrl+Shift+Space"));
  ASSERT_TRUE(register_shortcuts(f_.app));
  EXPECT_EQ(f_.shortcuts.calls(), Calls{});
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(HotkeyRegistration, RefusalsOfEachChord) {
  struct Case {
    const char* name;
    const char* refused_chord;
    const char* refusal;
    std::optional<std::string> error;  // none: success
    Calls calls;
    Lines lines;
  };
  const Case cases[] = {
      {"dictation chord held elsewhere stops before the notes chord",
       "Ctrl+Space",
       "cannot register Ctrl+Space: another application holds this key combination",
       "register dictation shortcut: cannot register Ctrl+Space: another application holds this key combination",
       {"register Ctrl+Space"},
       {}},
      {"dictation chord already registered counts as success, whatever the letter case",
       "Ctrl+Space",
       "HotKey Already Registered: Ctrl+Space",
       std::nullopt,
       {"register Ctrl+Space", "register Ctrl+Shift+Space"},
       {kNotesRegistered}},
      {"notes chord held elsewhere is only a warning",
       "Ctrl+Shift+Space",
       "cannot register Ctrl+Shift+Space: the key is gone",
       std::nullopt,
       {"register Ctrl+Space", "register Ctrl+Shift+Space"},
       {kDictationRegistered,
        "WARN velno_lib::hotkey: notes shortcut registration failed; continuing without it error=cannot register "
        "Ctrl+Shift+Space: the key is gone"}},
      {"notes chord already registered is ignored",
       "Ctrl+Shift+Space",
       "Ctrl+Shift+Space is already registered",
       std::nullopt,
       {"register Ctrl+Space", "register Ctrl+Shift+Space"},
       {kDictationRegistered}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture f;
    f.state.manage(std::make_shared<SettingsState>(default_settings()));
    f.state.manage(std::make_shared<PauseState>());
    f.shortcuts.refuse(c.refused_chord, c.refusal);
    log_.clear();
    const auto registered = register_shortcuts(f.app);
    EXPECT_EQ(registered ? std::nullopt : std::optional{registered.error()}, c.error);
    EXPECT_EQ(f.shortcuts.calls(), c.calls);
    EXPECT_EQ(log_.lines(), c.lines);
  }
}

TEST_F(HotkeyRegistration, AlreadyRegisteredIsRecognisedInAnyLetterCase) {
  EXPECT_TRUE(is_already_registered_error("HotKey already registered: Ctrl+Space"));
  EXPECT_TRUE(is_already_registered_error("ALREADY REGISTERED"));
  EXPECT_FALSE(is_already_registered_error("cannot register Ctrl+Space: another application holds it"));
  EXPECT_FALSE(is_already_registered_error("already  registered"));
}

TEST_F(HotkeyRegistration, PauseAndResumeLogInOrder) {
  ASSERT_TRUE(register_shortcuts(f_.app));
  log_.clear();
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  EXPECT_TRUE(pause_->paused.load());
  EXPECT_EQ(f_.shortcuts.registered_texts(), Calls{});
  ASSERT_TRUE(set_shortcuts_paused(f_.app, false));
  EXPECT_FALSE(pause_->paused.load());
  EXPECT_EQ(f_.shortcuts.registered_texts(), (Calls{"Ctrl+Space", "Ctrl+Shift+Space"}));
  EXPECT_EQ(log_.lines(), (Lines{"INFO velno_lib::hotkey: global shortcuts paused", kDictationRegistered,
                                 kNotesRegistered, "INFO velno_lib::hotkey: global shortcuts resumed"}));
}

TEST_F(HotkeyRegistration, TheSamePauseValueAgainDoesNothing) {
  ASSERT_TRUE(set_shortcuts_paused(f_.app, false));
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  const Calls after_pause = f_.shortcuts.calls();
  log_.clear();
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  EXPECT_EQ(f_.shortcuts.calls(), after_pause);
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(HotkeyRegistration, AFailedUnregisterStillPauses) {
  ASSERT_TRUE(register_shortcuts(f_.app));
  f_.shortcuts.fail_unregister_all("connection lost");
  log_.clear();
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  EXPECT_TRUE(pause_->paused.load());
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: unregister_all failed during pause error=connection lost",
                                 "INFO velno_lib::hotkey: global shortcuts paused"}));
}

TEST_F(HotkeyRegistration, AFailedResumeIsAConfigErrorAndLeavesThePauseOff) {
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  f_.shortcuts.refuse("Ctrl+Space", "cannot register Ctrl+Space: held elsewhere");
  log_.clear();
  auto resumed = set_shortcuts_paused(f_.app, false);
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error(),
            AppError::config("register dictation shortcut: cannot register Ctrl+Space: held elsewhere"));
  EXPECT_FALSE(pause_->paused.load());
  EXPECT_EQ(log_.lines(), Lines{});
}

TEST_F(HotkeyRegistration, NothingIsRegisteredWhilePaused) {
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  const Calls before = f_.shortcuts.calls();
  EXPECT_TRUE(register_shortcuts(f_.app));
  EXPECT_EQ(f_.shortcuts.calls(), before);
  EXPECT_EQ(f_.shortcuts.registered_texts(), Calls{});
}

TEST_F(HotkeyRegistration, PausingWithoutPauseStateIsAnError) {
  testing::AppFixture bare;
  auto paused = set_shortcuts_paused(bare.app, true);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().kind(), ErrorKind::unexpected);
  EXPECT_EQ(bare.shortcuts.calls(), Calls{});
}

// A service whose first registration waits until the test lets it go, so that a pause can
// arrive while a registration is half done.
class HeldShortcuts final : public platform::GlobalShortcuts {
 public:
  explicit HeldShortcuts(platform::GlobalShortcuts& inner) : inner_{inner} {}
  void set_handler(Handler handler) override { inner_.set_handler(std::move(handler)); }
  tl::expected<void, std::string> register_chord(const Chord& c) override {
    std::unique_lock lock{mutex_};
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return inner_.register_chord(c);
  }
  bool is_registered(const Chord& c) override { return inner_.is_registered(c); }
  tl::expected<void, std::string> unregister_all() override { return inner_.unregister_all(); }

  void wait_entered() {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock{mutex_};
    released_ = true;
    changed_.notify_all();
  }

 private:
  platform::GlobalShortcuts& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(HotkeyRegistration, APauseThatArrivesDuringARegistrationEndsWithNothingRegistered) {
  testing::FakeGlobalShortcuts inner;
  HeldShortcuts held{inner};
  AppHandle held_app{f_.state,     f_.runtime,  f_.main_loop, f_.windows,     f_.events,   held,
                     f_.autostart, f_.notifier, f_.popup,     f_.credentials, f_.injector, f_.app.make_client};

  auto registering = std::async(std::launch::async, [&] { return register_shortcuts(held_app); });
  held.wait_entered();
  auto pausing = std::async(std::launch::async, [&] { return set_shortcuts_paused(held_app, true); });
  // The pause waits for the registration under way; an unserialised pause would be done here.
  const bool pause_finished_first = pausing.wait_for(200ms) == std::future_status::ready;
  held.release();
  EXPECT_TRUE(registering.get());
  EXPECT_TRUE(pausing.get());
  EXPECT_FALSE(pause_finished_first);
  EXPECT_TRUE(pause_->paused.load());
  EXPECT_EQ(inner.registered_texts(), Calls{}) << "chords registered behind the pause";
}

class HotkeyWatchdog : public HotkeyRegistration {
 protected:
  void SetUp() override {
    f_.runtime.spawn(shortcut_watchdog(f_.app));
    f_.runtime.run_until_idle();
  }
};

TEST_F(HotkeyWatchdog, FirstChecksThirtySecondsAfterItStarts) {
  f_.runtime.advance(29'999ms);
  EXPECT_EQ(f_.shortcuts.calls(), Calls{});
  f_.runtime.advance(1ms);
  EXPECT_EQ(f_.shortcuts.calls(), (Calls{"register Ctrl+Space", "register Ctrl+Shift+Space"}));
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: dictation shortcut lost — re-registering",
                                 "WARN velno_lib::hotkey: notes shortcut lost — re-registering", kDictationRegistered,
                                 kNotesRegistered}));
}

TEST_F(HotkeyWatchdog, RegistersAgainOnlyWhatWasLost) {
  f_.runtime.advance(30s);
  log_.clear();
  f_.runtime.advance(30s);
  EXPECT_EQ(log_.lines(), Lines{}) << "both held: nothing to do";

  // The service lost the notes chord (as after a keyboard change).
  ASSERT_TRUE(f_.shortcuts.unregister_all());
  f_.shortcuts.preload(chord("Ctrl+Space"));
  log_.clear();
  f_.runtime.advance(30s);
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: notes shortcut lost — re-registering", kNotesRegistered}));
}

TEST_F(HotkeyWatchdog, LeavesPausedShortcutsAlone) {
  ASSERT_TRUE(set_shortcuts_paused(f_.app, true));
  const Calls before = f_.shortcuts.calls();
  f_.runtime.advance(90s);
  EXPECT_EQ(f_.shortcuts.calls(), before);
}

TEST_F(HotkeyWatchdog, LogsAFailedReRegistrationAndTriesAgainNextTime) {
  f_.shortcuts.refuse("Ctrl+Space", "cannot register Ctrl+Space: held elsewhere");
  f_.runtime.advance(30s);
  EXPECT_EQ(log_.lines(), (Lines{"WARN velno_lib::hotkey: dictation shortcut lost — re-registering",
                                 "WARN velno_lib::hotkey: notes shortcut lost — re-registering",
                                 "WARN velno_lib::hotkey: watchdog re-registration failed error=register dictation "
                                 "shortcut: cannot register Ctrl+Space: held elsewhere"}));
  log_.clear();
  f_.runtime.advance(30s);
  EXPECT_EQ(log_.lines().size(), 3U) << "the next period tries again";
}

}  // namespace
}  // namespace velno::hotkey
