/*
 * Exercises setup_app and the window handlers through an AppFixture of fakes. It covers settings
 * load and creation, the --minimized flag, autostart sync, the audio retention sweep, the review
 * note, session rebuild, popup, tray, shortcuts and audio. Known folders and the active account
 * are process-wide, so tests that point them at a temporary folder reinstall the XDG folders and
 * clear the account before they end. Most checks read captured log lines, fake window operations
 * and the state registered in fixture.state. POSIX-only tests plant links, FIFOs and read-only
 * folders and check that a start changing nothing leaves them as they were.
 */
#include "lib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "api/session.hpp"
#include "audio/session.hpp"
#include "common/paths.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/fake_audio_input.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/fake_tray.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/temp_folder.hpp"
#include "hotkey/state.hpp"
#include "platform/linux/xdg_known_folders.hpp"
#include "popup/state.hpp"
#include "settings.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

// The exact bytes a first start writes: two-space indent, this key order and no trailing newline.
// Any change to how settings are serialized shows up here.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"version\": 1,\n"
    "  \"hotkey\": \"Ctrl+Space\",\n"
    "  \"input_device\": null,\n"
    "  \"language\": \"es\",\n"
    "  \"autostart\": false,\n"
    "  \"theme\": \"system\",\n"
    "  \"delete_audio_after_send\": false,\n"
    "  \"audio_retention_days\": null,\n"
    "  \"api_base\": null,\n"
    "  \"last_seen_review_version\": 0\n"
    "}";

// install_known_folders is process-wide. SetUp points roaming into the temporary folder, and
// TearDown reinstalls the XDG folders for the tests that follow.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.roaming = temp_.path() / "roaming";
    install_known_folders(folders_);
  }
  void TearDown() override { install_known_folders(xdg_); }

  fs::path settings_file() const { return temp_.path() / "roaming" / "Velno" / "config" / "settings.json"; }
  void write_settings(std::string_view text) {
    fs::create_directories(settings_file().parent_path());
    testing::write_file(settings_file(), text);
  }

  testing::TempFolder temp_;
  testing::FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
  testing::AppFixture fixture_;
};

TEST_F(SetupTest, FirstStartShowsMainCreatesTheSettingsAndRegistersTheState) {
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"/usr/bin/velno"});

  EXPECT_THAT(fixture_.windows.ops, ElementsAre("show main", "focus main"));
  EXPECT_EQ(testing::read_file(settings_file()), kDefaultFile);
  // The review note fails on a first start because no account is active yet; the two shortcuts are
  // registered after it.
  EXPECT_THAT(capture.lines(),
              ElementsAre("INFO velno_lib::settings: no settings file; creating with defaults",
                          "WARN velno_lib: could not create review note error=invalid configuration: no active account "
                          "for user-scoped local storage",
                          "INFO velno_lib::hotkey: dictation shortcut registered shortcut=Ctrl+Space",
                          "INFO velno_lib::hotkey: notes shortcut registered shortcut=Ctrl+Shift+Space"));
  EXPECT_NE(fixture_.state.get<api::SessionState>(), nullptr);
  EXPECT_NE(fixture_.state.get<hotkey::HotkeyGuard>(), nullptr);
  ASSERT_NE(fixture_.state.get<hotkey::PauseState>(), nullptr);
  EXPECT_FALSE(fixture_.state.get<hotkey::PauseState>()->paused.load());
  EXPECT_NE(fixture_.state.get<popup::PopupConfigStore>(), nullptr);
  auto settings = fixture_.state.get<SettingsState>();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(*settings->lock(), default_settings());
  // Only the query is made: the default autostart setting matches what the fake reports, so no
  // change is asked for.
  EXPECT_THAT(fixture_.autostart.calls(), ElementsAre("autostart is_enabled"));
}

// --minimized hides main only as an exact argument, at any position. Changed case, an attached
// value or a single dash all show main.
TEST_F(SetupTest, OnlyTheExactArgumentKeepsMainHidden) {
  struct Case {
    const char* name;
    Strings args;
    bool shown;
  };
  const Case cases[] = {
      {"no argument", {"velno"}, true},
      {"--minimized", {"velno", "--minimized"}, false},
      {"--minimized among others", {"velno", "--verbose", "--minimized"}, false},
      {"capitals", {"velno", "--MINIMIZED"}, true},
      {"with a value", {"velno", "--minimized=1"}, true},
      {"one dash", {"velno", "-minimized"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case makes each window operation list start empty.
    testing::AppFixture fixture;
    setup_app(fixture.app, c.args);
    const Strings want = c.shown ? Strings{"show main", "focus main"} : Strings{};
    EXPECT_EQ(fixture.windows.ops, want);
    EXPECT_NE(fixture.state.get<SettingsState>(), nullptr) << "the rest of setup runs either way";
  }
}

// Failing window operations are still attempted in order. Without a main window none is attempted,
// and setup completes in both cases.
TEST_F(SetupTest, WindowFailuresAndAMissingMainDoNotStopTheStart) {
  fixture_.windows.fail_window_ops = true;
  setup_app(fixture_.app, Strings{"velno"});
  EXPECT_THAT(fixture_.windows.ops, ElementsAre("show main", "focus main"));
  EXPECT_NE(fixture_.state.get<SettingsState>(), nullptr);

  testing::AppFixture without_main;
  without_main.windows.windows.erase("main");
  setup_app(without_main.app, Strings{"velno"});
  EXPECT_THAT(without_main.windows.ops, IsEmpty());
  EXPECT_NE(without_main.state.get<SettingsState>(), nullptr);
}

TEST_F(SetupTest, StoredSettingsDriveAutostartAndTheRetentionSweep) {
  write_settings(R"({"autostart":true,"audio_retention_days":0})");
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});
  // The sweep is spawned on the runtime, so it logs only once the runtime runs. The stored
  // autostart true against a disabled system adds an enable call.
  fixture_.runtime.run_until_idle();

  EXPECT_THAT(fixture_.autostart.calls(), ElementsAre("autostart is_enabled", "autostart enable"));
  EXPECT_TRUE(fixture_.autostart.enabled());
  EXPECT_TRUE(fixture_.state.get<SettingsState>()->lock()->autostart);
  // No account is active during setup, so the sweep (started even for 0 days) fails and says so.
  EXPECT_THAT(capture.lines(),
              ::testing::Contains("WARN velno_lib: audio retention sweep failed error=invalid configuration: no active "
                                  "account for user-scoped local storage days=0"));
}

// When enabling fails, the state takes what the system really has, false here, rather than the
// stored true.
TEST_F(SetupTest, AnAutostartEntryThatCannotBeWrittenAtStartLeavesTheSwitchAsTheSystemHasIt) {
  write_settings(R"({"autostart":true})");
  fixture_.autostart.fail_change("Permission denied (os error 13)");
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});

  EXPECT_FALSE(fixture_.autostart.enabled());
  EXPECT_FALSE(fixture_.state.get<SettingsState>()->lock()->autostart) << "get_settings says what is true";
  EXPECT_THAT(capture.lines(), ::testing::Contains("WARN velno_lib::commands: failed to sync autostart state "
                                                   "error=Permission denied (os error 13) enabled=true"));
}

TEST_F(SetupTest, NoRetentionSettingStartsNoSweep) {
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});
  fixture_.runtime.run_until_idle();
  // With audio_retention_days null, no line mentions a sweep even after the runtime has gone idle.
  for (const auto& line : capture.lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("sweep")));
}

// An unreadable file is kept byte for byte and defaults are used. The system's enabled autostart
// is then turned off to match the default.
TEST_F(SetupTest, ABrokenSettingsFileIsLeftAloneAndAutostartFollowsTheDefaults) {
  write_settings("{broken");
  fixture_.autostart = testing::FakeAutostart{true};
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});

  EXPECT_EQ(testing::read_file(settings_file()), "{broken");
  EXPECT_THAT(fixture_.autostart.calls(), ElementsAre("autostart is_enabled", "autostart disable"));
  ASSERT_EQ(capture.lines().size(), 4u);  // settings, review note, the two chords
  EXPECT_THAT(capture.lines()[0],
              ::testing::StartsWith("WARN velno_lib::settings: settings file unreadable; using defaults"));
}

// A PauseState managed before setup is kept, not replaced by a new one.
TEST_F(SetupTest, StateRegisteredBeforeSetupKeepsItsValue) {
  auto earlier = std::make_shared<hotkey::PauseState>();
  earlier->paused = true;
  fixture_.state.manage(earlier);
  setup_app(fixture_.app, Strings{"velno"});
  EXPECT_EQ(fixture_.state.get<hotkey::PauseState>(), earlier);
}

TEST_F(SetupTest, ReviewNoteIsWrittenOnceAnAccountIsActiveAndRaisesTheVersion) {
  // With user-1 active, the note lands in that user's notes folder and version 9 is saved both in
  // memory and in the file. The account is cleared right after because it is process-wide.
  set_active_account("user-1");
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});
  set_active_account(std::nullopt);

  EXPECT_EQ(fixture_.state.get<SettingsState>()->lock()->last_seen_review_version, 9u);
  EXPECT_THAT(testing::read_file(settings_file()), ::testing::HasSubstr("\"last_seen_review_version\": 9"));
  const fs::path notes = temp_.path() / "roaming" / "Velno" / "users" / "user-1" / "notes";
  ASSERT_TRUE(fs::is_directory(notes));
  // The notes folder should hold just this note, so its first entry is taken as the note.
  const auto note = fs::directory_iterator { notes } -> path();
  EXPECT_THAT(testing::read_file(note), ::testing::EndsWith(std::string{review_note_text()}));
  EXPECT_THAT(capture.lines(), ::testing::Contains(::testing::StartsWith("INFO velno_lib: review note generated id=")));
}

#ifndef _WIN32
// Links, FIFOs and POSIX modes are what these are about.
// The files a save may have set aside, anywhere under `root`.
std::vector<fs::path> set_aside_under(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator{root}) {
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// Counts captured lines with this prefix, to check how many times a step logged.
std::ptrdiff_t lines_starting(const Strings& lines, std::string_view start) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// A file's kind, permissions and bytes; a link's target.
std::string described(const fs::path& path) {
  const fs::file_status status = fs::symlink_status(path);
  std::string text = std::to_string(static_cast<int>(status.type())) + " " +
                     std::to_string(static_cast<unsigned>(status.permissions()));
  if (fs::is_symlink(status)) return text + " -> " + fs::read_symlink(path).string();
  if (fs::is_regular_file(status)) return text + " " + testing::read_file(path);
  return text;
}

// Each planted settings path is one a save must not overwrite. Every case runs once with the
// account active before setup and once signing in afterwards through replace_session. In both runs
// the note is made once, and saving the new version fails with one warning while the files stay as
// they were.
TEST(SetupUnaskedSaves, AStartThatChangesNothingLeavesThePersonsFilesAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& settings, const fs::path& home)> plant;
  };
  const Case cases[] = {
      {"a corrupt settings file",
       [](const fs::path& settings, const fs::path&) {
         testing::write_file(settings, "{\"hotkey\": \"Ctrl+Alt+Space\", \"theme\": ");
       }},
      {"a link to another JSON",
       [](const fs::path& settings, const fs::path& home) {
         testing::write_file(home / "notes.json", R"({"title":"Compra","items":["pan"]})");
         fs::permissions(home / "notes.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                  fs::perms::others_read);
         fs::create_symlink(home / "notes.json", settings);
       }},
      {"a link to shell text",
       [](const fs::path& settings, const fs::path& home) {
         testing::write_file(home / ".bashrc", "alias ll='ls -l'\n");
         fs::create_symlink(home / ".bashrc", settings);
       }},
      {"a link to a FIFO",
       [](const fs::path& settings, const fs::path& home) {
         ASSERT_EQ(::mkfifo((home / "pipe").c_str(), 0600), 0);
         fs::create_symlink(home / "pipe", settings);
       }},
      {"a link into a folder not there",
       [](const fs::path& settings, const fs::path& home) {
         fs::create_symlink(home / "drive" / "velno" / "settings.json", settings);
       }},
  };
  testing::TempFolder temp;
  static const platform::XdgKnownFolders xdg;
  for (const bool signs_in_later : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string{c.name} + (signs_in_later ? ", signing in after the start" : ", signed in"));
      // Clearing the folder on each pass keeps one case's plants and notes out of the next.
      fs::remove_all(temp.path());
      testing::FakeKnownFolders folders;
      folders.roaming = temp.path() / "roaming";
      install_known_folders(folders);
      const fs::path config = temp.path() / "roaming" / "Velno" / "config";
      const fs::path home = temp.path() / "home";
      fs::create_directories(config);
      fs::create_directories(home);
      fs::permissions(config, fs::perms::owner_all);
      fs::permissions(home, fs::perms::owner_all);
      c.plant(config / "settings.json", home);
      std::vector<std::pair<fs::path, std::string>> before;
      // Only paths that exist are recorded; through symlink_status, a link into a missing folder
      // still counts.
      for (const fs::path& p : {config / "settings.json", home / "notes.json", home / ".bashrc", home / "pipe"}) {
        if (fs::exists(fs::symlink_status(p))) before.emplace_back(p, described(p));
      }

      testing::LogCapture capture;
      {
        testing::AppFixture fixture;
        if (!signs_in_later) set_active_account("u_1");
        setup_app(fixture.app, Strings{"velno"});
        if (signs_in_later) {
          api::Session signed_in;
          signed_in.user_id = "u_1";
          signed_in.email = "ana@x.es";
          api::replace_session(*fixture.state.get<api::SessionState>(), signed_in);
          fixture.runtime.run_until_idle();
          clear_session(*fixture.state.get<api::SessionState>());
        }
        set_active_account(std::nullopt);
      }
      install_known_folders(xdg);

      for (const auto& [path, description] : before) EXPECT_EQ(described(path), description) << path;
      EXPECT_THAT(set_aside_under(temp.path()), IsEmpty());
      const Strings lines = capture.lines();
      EXPECT_EQ(lines_starting(lines, "INFO velno_lib: review note generated id="), 1);
      EXPECT_EQ(lines_starting(lines, "WARN velno_lib: could not persist last_seen_review_version error="), 1)
          << ::testing::PrintToString(lines);
    }
  }
}

// Three starts each find the review version unrecorded, yet the note is written only on the first.
TEST(SetupReviewNote, IsWrittenOnceAcrossStartsWhoseRecordCannotBeSaved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& config)> plant;
    bool needs_permissions;  // root writes in a read-only folder all the same
  };
  const Case cases[] = {
      {"a read-only settings folder",
       [](const fs::path& config) {
         fs::create_directories(config);
         testing::write_file(config / "settings.json", R"({"theme":"dark"})");
         fs::permissions(config, fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
      {"a file where the settings folder belongs",
       [](const fs::path& config) {
         fs::create_directories(config.parent_path());
         testing::write_file(config, "not a folder");
       },
       false},
      {"a settings link into a folder not there",
       [](const fs::path& config) {
         fs::create_directories(config);
         fs::permissions(config, fs::perms::owner_all);
         fs::create_symlink(config.parent_path() / "drive" / "settings.json", config / "settings.json");
       },
       false},
  };
  testing::TempFolder temp;
  static const platform::XdgKnownFolders xdg;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that depend on permissions are skipped when running as root.
    if (c.needs_permissions && ::geteuid() == 0) continue;
    fs::remove_all(temp.path());
    testing::FakeKnownFolders folders;
    folders.roaming = temp.path() / "roaming";
    install_known_folders(folders);
    const fs::path config = temp.path() / "roaming" / "Velno" / "config";
    c.plant(config);
    testing::LogCapture capture;
    for (int start = 0; start < 3; ++start) {
      testing::AppFixture fixture;
      set_active_account("u_1");
      setup_app(fixture.app, Strings{"velno"});
      set_active_account(std::nullopt);
    }
    install_known_folders(xdg);
    const fs::path notes = temp.path() / "roaming" / "Velno" / "users" / "u_1" / "notes";
    ASSERT_TRUE(fs::is_directory(notes));
    EXPECT_EQ(std::distance(fs::directory_iterator{notes}, fs::directory_iterator{}), 1) << "one note per version";
    const Strings lines = capture.lines();
    EXPECT_EQ(lines_starting(lines, "INFO velno_lib: review note generated id="), 1);
    EXPECT_EQ(lines_starting(lines, "WARN velno_lib: could not persist last_seen_review_version error="), 3)
        << "each start still tries to record it";
    // Write access is given back so the next pass's remove_all and the folder's own cleanup can
    // delete the folder.
    if (fs::is_directory(config)) fs::permissions(config, fs::perms::owner_all);
  }
}
#endif

// Leftover temporaries named settings.json.<hex>.tmp are removed only when older than this
// process. One written just now may be a save in progress and is kept, and the settings file is
// not rewritten.
TEST_F(SetupTest, TheTemporaryOfASaveKilledInAnEarlierRunIsRemoved) {
  write_settings(R"({"theme":"dark"})");
  const fs::path killed = settings_file().parent_path() / "settings.json.0123456789abcdef.tmp";
  const fs::path under_way = settings_file().parent_path() / "settings.json.fedcba9876543210.tmp";
  testing::write_file(killed, "{\n  \"version\": 1,");
  testing::write_file(under_way, "{");
  // Written before this process started; the other one just now, as a save of this run would
  // (from the precise clock: the file system's stamp is coarse and can read a few milliseconds
  // before this process started).
  fs::last_write_time(killed, fs::last_write_time(killed) - std::chrono::hours{1});
  fs::last_write_time(under_way, fs::file_time_type::clock::now());
  setup_app(fixture_.app, Strings{"velno"});
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(under_way));
  EXPECT_EQ(testing::read_file(settings_file()), R"({"theme":"dark"})");
}

// A stored version of 9 makes the note not due, so there is no note line and no persist warning,
// only these three lines.
TEST_F(SetupTest, ReviewNoteIsNotDueFromVersionNine) {
  write_settings(R"({"last_seen_review_version":9})");
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});
  EXPECT_THAT(capture.lines(),
              ElementsAre("INFO velno_lib::settings: settings loaded",
                          "INFO velno_lib::hotkey: dictation shortcut registered shortcut=Ctrl+Space",
                          "INFO velno_lib::hotkey: notes shortcut registered shortcut=Ctrl+Shift+Space"));
}

// Setup reads the credential store once, and with a token starts one refresh client. That refresh
// fails here, so the token stays stored and no session is set.
TEST_F(SetupTest, TheStoredSessionIsRebuiltAtOnceWithoutWaitingForThePage) {
  using Op = testing::FakeCredentials::Op;
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    int refreshes;
  };
  const Case cases[] = {{"a token stored by an earlier sign-in", "rt_1", 1}, {"nothing stored", std::nullopt, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture fixture;
    if (c.stored) fixture.credentials.set_refresh_token(*c.stored);
    setup_app(fixture.app, Strings{"/usr/bin/velno", "--minimized"});
    fixture.runtime.run_until_idle();
    // The store was read and the refresh sent (here to a service that is not there) before any
    // page asked for session_status.
    EXPECT_THAT(fixture.credentials.ops(), ElementsAre(Op::read));
    EXPECT_EQ(fixture.clients_made.load(), c.refreshes);
    EXPECT_EQ(fixture.credentials.refresh_token(), c.stored) << "a rebuild that fails keeps the stored token";
    auto session = fixture.state.get<api::SessionState>();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(api::snapshot_session(*session), std::nullopt);
    EXPECT_TRUE(fixture.windows.emitted().empty()) << "the rebuild emits nothing";
  }
}

// Even when started minimized, the popup is created and shown.
TEST_F(SetupTest, ThePopupIsCreatedShownLettingClicksThroughAndTracked) {
  setup_app(fixture_.app, Strings{"velno", "--minimized"});

  // Made hidden and placed, then shown and made click-through; started hidden or not.
  EXPECT_THAT(fixture_.popup.ops, ElementsAre("create", "position 840,776", "show", "click-through on"));
  ASSERT_TRUE(fixture_.popup.spec.has_value());
  EXPECT_EQ(fixture_.popup.spec->page, "popup.html");

  // The hover task runs (each pass on the main loop): the cursor over a zone of the visible
  // popup makes it take clicks.
  const auto pass = [this] {
    fixture_.runtime.advance(std::chrono::milliseconds{80});
    fixture_.main_loop.run_pending();
    fixture_.runtime.run_until_idle();
  };
  *popup::popup_zones().lock() = {0, 0, 240, 240};
  // The cursor at 900,800 is 60,24 from the popup position 840,776, inside the zone 0,0,240,240.
  fixture_.popup.cursor = {900, 800};
  pass();
  EXPECT_EQ(fixture_.popup.ops.back(), "click-through off");
  EXPECT_TRUE(popup::hovering_flag().load());

  // Leave the process-wide popup values as a fresh start has them.
  popup::popup_zones().lock()->clear();
  fixture_.popup.cursor = {0, 0};
  pass();
  EXPECT_FALSE(popup::hovering_flag().load());
}

TEST_F(SetupTest, APopupThatCannotBeMadeIsLoggedAndTheStartGoesOn) {
  write_settings(R"({"last_seen_review_version":9})");
  fixture_.popup.failing.insert("create");
  testing::LogCapture capture;
  setup_app(fixture_.app, Strings{"velno"});
  // 160 ms gives the show step time to try the creation again.
  fixture_.runtime.advance(std::chrono::milliseconds{160});

  // Once from the creation step, once from the show that tries again.
  EXPECT_THAT(capture.lines(),
              ElementsAre("INFO velno_lib::settings: settings loaded",
                          "INFO velno_lib::hotkey: dictation shortcut registered shortcut=Ctrl+Space",
                          "INFO velno_lib::hotkey: notes shortcut registered shortcut=Ctrl+Shift+Space",
                          "WARN velno_lib: popup window creation failed error=unexpected: create failed",
                          "WARN velno_lib::popup: popup window creation failed error=unexpected: "
                          "create failed"));
  // A failed create leaves no window operation recorded.
  EXPECT_THAT(fixture_.popup.ops, IsEmpty());
}

TEST(ReviewNote, TextHasItsTwentyFiveLines) {
  const std::string_view text = review_note_text();
  // The fixed size and line count pin the note text, so any edited word shows up here.
  EXPECT_EQ(text.size(), 1443u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_TRUE(text.starts_with("# Revisión tras la última actualización\n\n"));
  EXPECT_TRUE(text.ends_with("Solo se puede desactivar en modo avanzado.\n"));
}

// show and focus are both attempted even when they fail; without main, nothing is attempted.
TEST(SecondInstance, BringsMainForwardWithoutUnminimizing) {
  testing::AppFixture fixture;
  on_second_instance(fixture.windows);
  EXPECT_THAT(fixture.windows.ops, ElementsAre("show main", "focus main"));

  testing::AppFixture failing;
  failing.windows.fail_window_ops = true;
  on_second_instance(failing.windows);
  EXPECT_THAT(failing.windows.ops, ElementsAre("show main", "focus main")) << "a failed show does not stop the focus";

  testing::AppFixture without_main;
  without_main.windows.windows.erase("main");
  on_second_instance(without_main.windows);
  EXPECT_THAT(without_main.windows.ops, IsEmpty());
}

TEST(HideMainOnClose, ClosingMainHidesItAndOtherWindowsClose) {
  testing::AppFixture fixture;
  fixture.windows.set_window_event_hook(
      [&fixture](platform::WindowEvent& event) { hide_main_on_close(fixture.windows, event); });

  // request_close returns whether the close was prevented. Main is prevented and hidden, while the
  // popup closes and is gone.
  EXPECT_TRUE(fixture.windows.request_close("main"));
  EXPECT_THAT(fixture.windows.ops, ElementsAre("hide main"));
  EXPECT_TRUE(fixture.windows.has_window("main"));

  EXPECT_FALSE(fixture.windows.request_close("popup"));
  EXPECT_FALSE(fixture.windows.has_window("popup"));
  EXPECT_THAT(fixture.windows.ops, ElementsAre("hide main"));
}

TEST(HideMainOnClose, OtherEventsOfMainPassUntouched) {
  testing::AppFixture fixture;
  for (const auto kind : {platform::WindowEventKind::focused, platform::WindowEventKind::unfocused,
                          platform::WindowEventKind::destroyed}) {
    platform::WindowEvent event{"main", kind};
    event.prevent_close();  // only a close request can be prevented
    hide_main_on_close(fixture.windows, event);
    EXPECT_FALSE(event.close_prevented());
  }
  EXPECT_THAT(fixture.windows.ops, IsEmpty());
}

TEST(HideMainOnClose, AFailedHideStillKeepsTheWindow) {
  testing::AppFixture fixture;
  fixture.windows.fail_window_ops = true;
  platform::WindowEvent event{"main", platform::WindowEventKind::close_requested};
  hide_main_on_close(fixture.windows, event);
  EXPECT_TRUE(event.close_prevented());
}

TEST(StartUpEvents, TheSixEventsAreDeclaredOnceInOrder) { EXPECT_TRUE(events_declared_once()); }

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// The fake audio input comes in through SetupServices. The fixture's scope ends before the XDG
// folders are reinstalled.
TEST(SetupAudio, StartsTheWorkerAndRegistersItsActorFirst) {
  testing::TempFolder temp;
  testing::FakeKnownFolders folders;
  folders.roaming = temp.path() / "roaming";
  install_known_folders(folders);
  testing::FakeAudioInput input;
  {
    testing::AppFixture fixture;
    setup_app(fixture.app, std::vector<std::string>{"velno", "--minimized"}, SetupServices{.audio_input = &input});
    EXPECT_NE(fixture.state.get<audio::AudioActor>(), nullptr);
    EXPECT_TRUE(fixture.windows.ops.empty()) << "--minimized keeps main hidden";
  }
  static const platform::XdgKnownFolders xdg;
  install_known_folders(xdg);
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

class SetupLaterStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.roaming = temp_.path() / "roaming";
    install_known_folders(folders_);
  }
  void TearDown() override {
    static const platform::XdgKnownFolders xdg;
    install_known_folders(xdg);
  }
  testing::TempFolder temp_;
  testing::FakeKnownFolders folders_;
  testing::AppFixture fixture_;
  testing::FakeTray tray_;
};

TEST_F(SetupLaterStepsTest, ARefusedChordIsLoggedAndTheTrayStillComes) {
  fixture_.shortcuts.refuse("Ctrl+Space", "another application holds this key combination");
  // A one-pixel default icon lets the tray builder succeed, so the refused shortcut is the only
  // failure logged.
  fixture_.windows.icon = platform::RgbaImage{1, 1, {0, 0, 0, 255}};
  testing::LogCapture capture;
  setup_app(fixture_.app, std::vector<std::string>{"velno"}, SetupServices{.tray = &tray_});
  EXPECT_TRUE(capture.contains(
      "WARN velno_lib: initial global shortcut registration failed error=register dictation shortcut: another "
      "application holds this key combination"))
      << ::testing::PrintToString(capture.lines());
  ASSERT_TRUE(tray_.created.has_value()) << "the tray is built after a failed registration";
}

TEST_F(SetupLaterStepsTest, ATrayThatFailsIsLoggedAndSetupGoesOn) {
  // No default icon: the tray builder refuses.
  testing::LogCapture capture;
  setup_app(fixture_.app, std::vector<std::string>{"velno"}, SetupServices{.tray = &tray_});
  EXPECT_TRUE(
      capture.contains("WARN velno_lib: tray initialization failed error=unexpected: asset not found: default "
                       "window icon"))
      << ::testing::PrintToString(capture.lines());
  // Settings state is still registered after the tray fails.
  EXPECT_NE(fixture_.state.get<SettingsState>(), nullptr);
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// The catch-up writes the missed note when an account signs in and saves the version in both state
// and file. A second replace_session for the same account writes nothing more.
TEST(SetupAccountCatchUp, TheReviewNoteIsWrittenOnceWhenAnAccountSignsIn) {
  testing::TempFolder temp;
  testing::FakeKnownFolders folders;
  folders.roaming = temp.path() / "roaming";
  install_known_folders(folders);
  {
    testing::AppFixture fixture;
    testing::LogCapture capture;
    setup_app(fixture.app, std::vector<std::string>{"velno"});
    EXPECT_TRUE(capture.contains(
        "WARN velno_lib: could not create review note error=invalid configuration: no active account for "
        "user-scoped local storage"));

    auto session = fixture.state.get<api::SessionState>();
    ASSERT_NE(session, nullptr);
    api::Session signed_in;
    signed_in.user_id = "u_1";
    signed_in.email = "ana@x.es";
    api::replace_session(*session, signed_in);
    fixture.runtime.run_until_idle();
    api::replace_session(*session, signed_in);  // a refresh of the same account: nothing again
    fixture.runtime.run_until_idle();

    const auto notes = temp.path() / "roaming" / "Velno" / "users" / "u_1" / "notes";
    ASSERT_TRUE(std::filesystem::is_directory(notes));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{notes}, std::filesystem::directory_iterator{}), 1);
    EXPECT_EQ(fixture.state.get<SettingsState>()->lock()->last_seen_review_version, kReviewNoteVersion);
    auto saved = parse_settings(testing::read_file(temp.path() / "roaming" / "Velno" / "config" / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->last_seen_review_version, kReviewNoteVersion);
    // The session is cleared before the fixture and the temporary folder go.
    clear_session(*session);
  }
  static const platform::XdgKnownFolders xdg;
  install_known_folders(xdg);
}

}  // namespace
}  // namespace velno
