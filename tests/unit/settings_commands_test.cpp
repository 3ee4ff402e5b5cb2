/*
 * Drives the settings commands through fakes and checks their answers, their log lines and their
 * side effects. get_settings answers the held record in its compact JSON form. sync_autostart
 * reads the autostart entry and changes it only when it differs from the wanted state.
 * update_settings validates a new record, tries a changed dictation chord, saves, then syncs
 * autostart, and each test checks what stays when one of those steps fails. The fixture points the
 * roaming known folder into a temporary folder and gives the shortcut and autostart fakes one
 * shared journal, so the order of calls across both is asserted as a single list.
 */
#include "settings_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "fakes/fake_autostart.hpp"
#include "fakes/fake_global_shortcuts.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/temp_folder.hpp"
#include "hotkey/shortcuts.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using testing::read_file;
using testing::write_file;

// Takes the lock and throws while its guard is alive, then swallows the exception. Tests that call
// this expect every later command on the state to answer kPoisoned, so the state itself must
// record that a holder failed.
void poison(SettingsState& state) {
  try {
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// A default record that differs only in its hotkey; comparing against it checks that every other
// member stayed at its default.
Settings with_hotkey(std::string hotkey) {
  Settings s = default_settings();
  s.hotkey = std::move(hotkey);
  return s;
}

// The exact payload that both get_settings and update_settings answer on a poisoned lock. Unlike
// the other config errors in this file, its message carries no "invalid configuration: " prefix.
const AppErrorPayload kPoisoned{"config", "settings mutex poisoned"};

// ---------------------------------------------------------------------------------------
// get_settings

TEST(GetSettings, AnswersTheRecordInItsCompactForm) {
  // The compact form has no blanks, lists members in declaration order and writes each unset
  // optional as null.
  SettingsState state{with_hotkey("Alt+KeyD")};
  EXPECT_EQ(get_settings(state).value(),
            R"({"version":1,"hotkey":"Alt+KeyD","input_device":null,"language":"es","autostart":false,)"
            R"("theme":"system","delete_audio_after_send":false,"audio_retention_days":null,"api_base":null,)"
            R"("last_seen_review_version":0})");
}

TEST(GetSettings, APoisonedLockAnswersTheConfigPayloadWithoutPrefix) {
  SettingsState state{default_settings()};
  poison(state);
  auto answer = get_settings(state);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kPoisoned);
  // The payload serializes as kind, then message.
  EXPECT_EQ(error_payload_to_json(answer.error()), R"({"kind":"config","message":"settings mutex poisoned"})");
}

// ---------------------------------------------------------------------------------------
// sync_autostart

TEST(SyncAutostart, ChangesOnlyWhatDiffersAndWarnsOnFailure) {
  // One row per pair of entry state and wanted state. calls is what the fake records, in order,
  // and enabled_after is the fake's state once the command returns.
  struct Case {
    const char* name;
    bool current;
    bool wanted;
    const char* read_error;    // nullptr: the read works
    const char* change_error;  // nullptr: the change works
    Strings calls;
    bool enabled_after;
    Strings logs;
  };
  // Every row starts with a read. A change follows only when current and wanted differ, so the two
  // "already" rows record just the read. A failed read stops there: the entry stays at its current
  // state and nothing else is called. A failed change leaves the entry where it was and logs the
  // error together with the wanted value.
  const Case cases[] = {
      {"enable", false, true, nullptr, nullptr, {"autostart is_enabled", "autostart enable"}, true, {}},
      {"disable", true, false, nullptr, nullptr, {"autostart is_enabled", "autostart disable"}, false, {}},
      {"already enabled", true, true, nullptr, nullptr, {"autostart is_enabled"}, true, {}},
      {"already disabled", false, false, nullptr, nullptr, {"autostart is_enabled"}, false, {}},
      {"read fails",
       false,
       true,
       "no folder",
       nullptr,
       {"autostart is_enabled"},
       false,
       {"WARN velno_lib::commands: autostart: could not read current state error=no folder"}},
      {"change fails",
       false,
       true,
       nullptr,
       "disk full",
       {"autostart is_enabled", "autostart enable"},
       false,
       {"WARN velno_lib::commands: failed to sync autostart state error=disk full enabled=true"}},
      {"disable fails",
       true,
       false,
       nullptr,
       "busy",
       {"autostart is_enabled", "autostart disable"},
       true,
       {"WARN velno_lib::commands: failed to sync autostart state error=busy enabled=false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake for each row, starting at the row's current state, so neither calls nor
    // failures carry over between rows.
    testing::FakeAutostart autostart{c.current};
    if (c.read_error) autostart.fail_read(c.read_error);
    if (c.change_error) autostart.fail_change(c.change_error);
    testing::LogCapture capture;
    auto synced = sync_autostart(autostart, c.wanted);
    EXPECT_EQ(synced.has_value(), c.logs.empty()) << "a failure is answered as well as logged";
    EXPECT_EQ(autostart.calls(), c.calls);
    EXPECT_EQ(autostart.enabled(), c.enabled_after);
    EXPECT_EQ(capture.lines(), c.logs);
  }
}

// ---------------------------------------------------------------------------------------
// update_settings

class UpdateSettingsTest : public ::testing::Test {
 protected:
  // Saves resolve under temp/roaming for the length of a test. TearDown installs the XDG folders
  // again so that tests run later in the process do not see the fake.
  void SetUp() override {
    folders_.roaming = temp_.path() / "roaming";
    install_known_folders(folders_);
  }
  void TearDown() override { install_known_folders(xdg_); }

  // The path the save writes under the roaming folder; tests compare its bytes against
  // settings_file_text.
  fs::path file() const { return temp_.path() / "roaming" / "Velno" / "config" / "settings.json"; }
  Settings in_memory() { return *state_.lock(); }
  // Runs the command against the fixture's state and fakes, so the journal records its shortcut
  // and autostart calls.
  CommandAnswer update(const Settings& s) { return update_settings(state_, shortcuts_, autostart_, s); }

  testing::TempFolder temp_;
  testing::FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
  SettingsState state_{default_settings()};
  // One journal shared by both fakes below, from which a test reads the interleaving of register,
  // unregister and autostart calls.
  Strings journal_;
  testing::FakeGlobalShortcuts shortcuts_{&journal_};
  // Starts disabled, matching the default record's autostart of false, so an unchanged switch
  // needs no sync.
  testing::FakeAutostart autostart_{false, &journal_};
  testing::LogCapture capture_;
};

// Only members without side effects change here. The empty journal shows that neither a shortcut
// call nor even an autostart read happens when the hotkey and autostart match the held record.
TEST_F(UpdateSettingsTest, UnchangedHotkeyAndAutostartOnlyReplaceAndSave) {
  Settings s = default_settings();
  s.theme = Theme::dark;
  s.input_device = "USB";
  auto answer = update(s);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, settings_to_json(s));
  EXPECT_EQ(in_memory(), s);
  // The file holds the pretty file form of the new record, not the compact answer.
  EXPECT_EQ(read_file(file()), settings_file_text(s));
  EXPECT_EQ(journal_, Strings{});
  EXPECT_EQ(capture_.lines(), Strings{}) << "the command writes no log line of its own";
}

TEST_F(UpdateSettingsTest, ANewHotkeyReRegistersBothChords) {
  // Stands for the chord grabbed at start-up for the stored default hotkey.
  shortcuts_.preload(*hotkey::parse_chord("Ctrl+Space"));
  auto answer = update(with_hotkey("Alt+KeyD"));
  ASSERT_TRUE(answer) << answer.error().message;
  // The new chord is taken before the old one goes, so a refusal leaves the old one held.
  EXPECT_EQ(journal_,
            (Strings{"register Alt+KeyD", "unregister_all", "register Alt+KeyD", "register Ctrl+Shift+Space"}));
  // Both the new dictation chord and the notes chord end up held, and the old Ctrl+Space is gone.
  EXPECT_EQ(shortcuts_.registered_texts(), (Strings{"Alt+KeyD", "Ctrl+Shift+Space"}));
  // One info line for each re-registered chord, naming the chord as formatted.
  EXPECT_EQ(capture_.lines(), (Strings{
                                  "INFO velno_lib::hotkey: dictation shortcut re-registered shortcut=Alt+KeyD",
                                  "INFO velno_lib::hotkey: notes shortcut re-registered shortcut=Ctrl+Shift+Space",
                              }));
  EXPECT_EQ(read_file(file()), settings_file_text(with_hotkey("Alt+KeyD")));
}

// The held hotkey is "Ctrl+Space", so the extra blank makes the texts differ and the chord work
// runs. The journal shows the chord registered in its formatted spelling without the blank, while
// the record and the answer keep the text as given.
TEST_F(UpdateSettingsTest, AHotkeyWithATrailingBlankIsStoredAsGivenAndCountsAsChanged) {
  auto answer = update(with_hotkey("Ctrl+Space "));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(in_memory().hotkey, "Ctrl+Space ");
  EXPECT_THAT(*answer, ::testing::HasSubstr(R"("hotkey":"Ctrl+Space ")"));
  EXPECT_EQ(journal_,
            (Strings{"register Ctrl+Space", "unregister_all", "register Ctrl+Space", "register Ctrl+Shift+Space"}));
}

// "control+space" differs in text from the held "Ctrl+Space" but names the same chord. The record
// stores the new spelling, and the fake ends up holding exactly the formatted chord and the notes
// chord.
TEST_F(UpdateSettingsTest, TheHeldChordInAnotherSpellingIsTakenAsHeld) {
  shortcuts_.preload(*hotkey::parse_chord("Ctrl+Space"));
  auto answer = update(with_hotkey("control+space"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(in_memory().hotkey, "control+space");
  EXPECT_EQ(shortcuts_.registered_texts(), (Strings{"Ctrl+Space", "Ctrl+Shift+Space"}));
}

// With the hotkey unchanged, only the autostart fake is called: a read, then enable. The file
// holds the new switch as well.
TEST_F(UpdateSettingsTest, OnlyAutostartChangedSavesThenSyncsTheEntry) {
  Settings s = default_settings();
  s.autostart = true;
  ASSERT_TRUE(update(s));
  EXPECT_EQ(journal_, (Strings{"autostart is_enabled", "autostart enable"}));
  EXPECT_TRUE(autostart_.enabled());
  EXPECT_EQ(read_file(file()), settings_file_text(s));
}

// Flips the switch against an entry that cannot follow, for each of three failures: writing the
// entry, removing it, or reading its state.
TEST_F(UpdateSettingsTest, AnAutostartEntryThatCannotFollowPutsTheSwitchBackAndSaysWhy) {
  struct Case {
    const char* name;
    bool before;               // the switch and the entry before the change
    const char* read_error;    // nullptr: the entry's state can be read
    const char* change_error;  // nullptr: the entry can be changed
  };
  const Case cases[] = {
      {"the entry cannot be written", false, nullptr, "write /a/autostart/x.desktop: Permission denied (os error 13)"},
      {"the entry cannot be removed", true, nullptr, "remove /a/autostart/x.desktop: Permission denied (os error 13)"},
      {"the entry cannot be looked at", false, "check /a/autostart/x.desktop: Permission denied (os error 13)",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings before = default_settings();
    before.autostart = c.before;
    *state_.lock() = before;
    // A local entry without the journal, so the fixture's journal keeps only shortcut calls. The
    // fixture's shortcuts start with nothing preloaded.
    testing::FakeAutostart entry{c.before};
    if (c.read_error) entry.fail_read(c.read_error);
    if (c.change_error) entry.fail_change(c.change_error);

    // The asked record also changes the hotkey, so the test shows that the chord change survives
    // while only the switch is put back.
    Settings asked = with_hotkey("Alt+KeyD");
    asked.autostart = !c.before;
    auto answer = update_settings(state_, shortcuts_, entry, asked);
    ASSERT_FALSE(answer);
    // Each row sets exactly one of the two errors, and the answer quotes it after the io prefix
    // whichever step failed.
    const std::string error = c.read_error ? c.read_error : c.change_error;
    EXPECT_EQ(answer.error(), (AppErrorPayload{"io", "I/O error: autostart entry not changed: " + error}));

    Settings kept = asked;  // the other changes of the same write stay
    kept.autostart = c.before;
    // The entry is still in the state it had before.
    EXPECT_EQ(entry.enabled(), c.before);
    EXPECT_EQ(in_memory(), kept);
    EXPECT_EQ(get_settings(state_).value(), settings_to_json(kept)) << "the switch reads back what is true";
    EXPECT_EQ(read_file(file()), settings_file_text(kept)) << "and the next start finds it so";
  }
}

// All shortcut work, from the trial register through the notes chord, comes before the autostart
// read and enable.
TEST_F(UpdateSettingsTest, HotkeyAndAutostartChangedRegisterFirst) {
  Settings s = with_hotkey("F9");
  s.autostart = true;
  ASSERT_TRUE(update(s));
  EXPECT_EQ(journal_, (Strings{"register F9", "unregister_all", "register F9", "register Ctrl+Shift+Space",
                               "autostart is_enabled", "autostart enable"}));
}

// The first update stores Alt+KeyD and writes the file. The journal and log are then cleared so
// that only the second call's effects are checked.
TEST_F(UpdateSettingsTest, AnInvalidHotkeyChangesNothing) {
  ASSERT_TRUE(update(with_hotkey("Alt+KeyD")));
  const std::string file_before = read_file(file());
  journal_.clear();
  capture_.clear();

  // An unknown key fails the chord parse, and the asked autostart change is dropped as well:
  // validation comes before every effect.
  Settings s = with_hotkey("Ctrl+Foo");
  s.autostart = true;
  auto answer = update(s);
  ASSERT_FALSE(answer);
  // The chord parser's own message, in Spanish, follows the config prefix unchanged.
  EXPECT_EQ(answer.error(),
            (AppErrorPayload{"config", "invalid configuration: atajo no válido 'Ctrl+Foo': tecla desconocida 'Foo'"}));
  EXPECT_EQ(in_memory(), with_hotkey("Alt+KeyD"));
  EXPECT_EQ(read_file(file()), file_before);
  EXPECT_EQ(journal_, Strings{});
  EXPECT_EQ(capture_.lines(), Strings{});
}

// The three spellings differ in letter case, modifier order, the word control and blanks around
// the plus signs. All are refused, so the comparison with the notes chord is made on the parsed
// chord, not the text.
TEST_F(UpdateSettingsTest, TheNotesChordInAnySpellingIsRefusedBeforeAnythingChanges) {
  ASSERT_TRUE(update(with_hotkey("Alt+KeyD")));
  const std::string file_before = read_file(file());
  for (const char* text : {"Ctrl+Shift+Space", "shift+control+space", " Control + Shift + Space "}) {
    SCOPED_TRACE(text);
    journal_.clear();
    capture_.clear();
    Settings s = with_hotkey(text);
    s.autostart = true;
    auto answer = update(s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(
        answer.error(),
        (AppErrorPayload{"config", "invalid configuration: the dictation shortcut cannot be the notes shortcut"}));
    EXPECT_EQ(in_memory(), with_hotkey("Alt+KeyD"));
    EXPECT_EQ(read_file(file()), file_before);
    EXPECT_EQ(journal_, Strings{}) << "nothing registered, unregistered or synced";
    EXPECT_EQ(capture_.lines(), Strings{});
  }
  // A chord that only shares the key with the notes chord is a different chord.
  EXPECT_TRUE(update(with_hotkey("Ctrl+Alt+Space")));
}

// A record is saved with 30 days, then a record parsed from a JSON argument that lacks
// audio_retention_days. The missing member reads as its default nullopt, and the update stores
// that instead of keeping 30.
TEST_F(UpdateSettingsTest, AMissingRetentionClearsTheOneSetBefore) {
  Settings before = default_settings();
  before.audio_retention_days = 30;
  ASSERT_TRUE(update(before));
  auto argument = json::parse(R"({"hotkey":"Ctrl+Space","theme":"light"})");
  ASSERT_TRUE(argument);
  auto read = parse_settings(*argument);
  ASSERT_TRUE(read);
  ASSERT_TRUE(update(*read));
  EXPECT_EQ(in_memory().audio_retention_days, std::nullopt);
  // The file form writes the key, a colon and a blank, then null for the unset optional.
  EXPECT_THAT(read_file(file()), ::testing::HasSubstr("\"audio_retention_days\": null"));
}

TEST_F(UpdateSettingsTest, ASaveFailureIsAnsweredAndLeavesTheRecordAsItWas) {
  const Settings before = with_hotkey("Ctrl+Alt+Space");
  *state_.lock() = before;
  // The held record and the fake both start with Ctrl+Alt+Space and the notes chord held, as they
  // would after a start-up.
  shortcuts_.preload(*hotkey::parse_chord("Ctrl+Alt+Space"));
  shortcuts_.preload(hotkey::notes_shortcut());
  fs::create_directories(temp_.path() / "roaming" / "Velno");
  // A regular file named config, where the config folder belongs, makes the save fail with an io
  // error.
  write_file(temp_.path() / "roaming" / "Velno" / "config", "a file where the folder belongs");
  Settings s = with_hotkey("Alt+KeyD");
  s.autostart = true;
  auto answer = update(s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, "io");
  EXPECT_EQ(in_memory(), before);
  EXPECT_EQ(get_settings(state_).value(), settings_to_json(before)) << "the page reads back what is kept";
  // Order: the new chord is tried, everything is let go, then the old chord and the notes chord
  // are registered again. The autostart fake is never asked.
  EXPECT_EQ(journal_,
            (Strings{"register Alt+KeyD", "unregister_all", "register Ctrl+Alt+Space", "register Ctrl+Shift+Space"}))
      << "the new chord let go again, and no autostart change after a failed save";
  EXPECT_EQ(shortcuts_.registered_texts(), (Strings{"Ctrl+Alt+Space", "Ctrl+Shift+Space"}))
      << "the desktop answers the chord the record names";

  // With no roaming folder the path cannot be resolved. This error has kind config, and again the
  // record stays as it was.
  folders_.roaming.reset();
  auto no_folder = update(with_hotkey("F9"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), (AppErrorPayload{"config", "invalid configuration: no %APPDATA% data_dir available"}));
  EXPECT_EQ(in_memory(), before);
}

// After poisoning, update answers kPoisoned before any file, shortcut or autostart effect, and the
// record still holds the default hotkey.
TEST_F(UpdateSettingsTest, APoisonedLockChangesNothing) {
  poison(state_);
  Settings s = with_hotkey("Alt+KeyD");
  s.autostart = true;
  auto answer = update(s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kPoisoned);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(journal_, Strings{});
  EXPECT_EQ(state_.lock()->hotkey, "Ctrl+Space");
}

TEST_F(UpdateSettingsTest, ARefusedDictationChordIsNeverStoredAndTheOldOneStaysGrabbed) {
  struct Case {
    const char* name;
    const char* before;  // the stored hotkey, grabbed with the notes chord
    const char* asked;
    const char* error;
  };
  const Case cases[] = {
      {"held by another application", "Ctrl+Space", "Alt+KeyD",
       "cannot register Alt+KeyD: another application holds this key combination (BadAccess)"},
      {"a key not on this keyboard", "Ctrl+Alt+KeyK", "Ctrl+F24", "the key F24 is not on this keyboard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Strings journal;
    testing::FakeGlobalShortcuts shortcuts{&journal};
    testing::FakeAutostart autostart{false, &journal};
    // The old chord and the notes chord are held, as after a start-up with the row's stored
    // hotkey.
    shortcuts.preload(*hotkey::parse_chord(c.before));
    shortcuts.preload(hotkey::notes_shortcut());
    // The refusal is keyed by the formatted chord, the same spelling the fake journals on
    // register.
    shortcuts.refuse(hotkey::format_chord(*hotkey::parse_chord(c.asked)), c.error);
    *state_.lock() = with_hotkey(c.before);
    // A save writes only the members it changes: each case starts without the last case's file.
    std::filesystem::remove(file());
    capture_.clear();

    // Besides the chord, the asked record changes autostart and theme, to show which parts of a
    // write survive the refusal.
    Settings asked = with_hotkey(c.asked);
    asked.autostart = true;
    asked.theme = Theme::dark;
    auto answer = update_settings(state_, shortcuts, autostart, asked);
    ASSERT_FALSE(answer);
    // The register error follows "invalid configuration: register shortcut: " exactly as the fake
    // gave it.
    EXPECT_EQ(answer.error(),
              (AppErrorPayload{"config", std::string{"invalid configuration: register shortcut: "} + c.error}));
    Settings kept = asked;  // the rest of the change is stored, the chord is not
    kept.hotkey = c.before;
    EXPECT_EQ(in_memory(), kept);
    EXPECT_EQ(get_settings(state_).value(), settings_to_json(kept));
    EXPECT_EQ(read_file(file()), settings_file_text(kept));
    EXPECT_EQ(shortcuts.registered_texts(),
              (Strings{hotkey::format_chord(*hotkey::parse_chord(c.before)), "Ctrl+Shift+Space"}))
        << "the old chord was never let go";
    // Only the trial register appears, with no unregister_all, so the old chord is never released.
    // The autostart sync still runs and succeeds.
    EXPECT_EQ(journal, (Strings{std::string{"register "} + hotkey::format_chord(*hotkey::parse_chord(c.asked)),
                                "autostart is_enabled", "autostart enable"}));
    EXPECT_TRUE(autostart.enabled());
    EXPECT_EQ(capture_.lines(), Strings{});
  }
}

TEST_F(UpdateSettingsTest, ARefusedChordAndAnAutostartEntryThatCannotFollowAreBothAnswered) {
  // Both the chord and the autostart entry fail in one write.
  shortcuts_.preload(*hotkey::parse_chord("Ctrl+Space"));
  shortcuts_.preload(hotkey::notes_shortcut());
  // The X11 adapter's words: "already registered" would mean this service's own chord.
  shortcuts_.refuse("Alt+KeyD", "cannot register Alt+KeyD: another application holds this key combination (BadAccess)");
  autostart_.fail_change("write /a/autostart/x.desktop: Permission denied (os error 13)");
  Settings asked = with_hotkey("Alt+KeyD");
  asked.autostart = true;
  auto answer = update(asked);
  ASSERT_FALSE(answer);
  // The autostart's refusal leads, in the form the page shows its notice for; the chord's follows.
  EXPECT_EQ(
      answer.error(),
      (AppErrorPayload{"io",
                       "I/O error: autostart entry not changed: write /a/autostart/x.desktop: Permission denied "
                       "(os error 13); register shortcut: cannot register Alt+KeyD: another application holds this "
                       "key combination (BadAccess)"}));
  // Only the members with side effects are put back: the hotkey to the held chord and autostart to
  // false.
  Settings kept = asked;
  kept.autostart = false;
  kept.hotkey = "Ctrl+Space";
  EXPECT_FALSE(autostart_.enabled());
  EXPECT_EQ(in_memory(), kept);
  EXPECT_EQ(read_file(file()), settings_file_text(kept));
  EXPECT_EQ(shortcuts_.registered_texts(), (Strings{"Ctrl+Space", "Ctrl+Shift+Space"}));
}

// A refused notes chord does not fail the command. It becomes a warning that follows the dictation
// chord's info line.
TEST_F(UpdateSettingsTest, ARefusedNotesChordIsOnlyAWarning) {
  shortcuts_.refuse("Ctrl+Shift+Space", "grab failed");
  auto answer = update(with_hotkey("Alt+KeyD"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(
      capture_.lines(),
      (Strings{
          "INFO velno_lib::hotkey: dictation shortcut re-registered shortcut=Alt+KeyD",
          "WARN velno_lib::hotkey: notes shortcut re-registration failed; continuing without it error=grab failed",
      }));
}

// A failing unregister_all does not stop the re-registration: both chords end up held and the
// command succeeds.
TEST_F(UpdateSettingsTest, AFailedUnregisterIsIgnored) {
  shortcuts_.fail_unregister_all("display gone");
  auto answer = update(with_hotkey("Alt+KeyD"));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(shortcuts_.registered_texts(), (Strings{"Alt+KeyD", "Ctrl+Shift+Space"}));
}

}  // namespace
}  // namespace velno
