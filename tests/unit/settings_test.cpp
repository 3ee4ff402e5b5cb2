/*
 * Exercises the settings record from its text forms down to the file on disk. settings_file_text
 * gives the pretty file form and settings_to_json the compact answer. parse_settings reads either
 * form from text, or from a parsed JSON value, with fixed type rules. save_settings writes through
 * a temporary and a rename. change_and_save_settings applies a change to a SettingsState under its
 * lock and keeps the old record when the save fails. load_settings reads at start-up and leaves
 * unreadable files and untrusted links alone until the first save sets them aside; stored_theme
 * reads the theme alone. The fixture points the roaming known folder into a temporary folder.
 */
#include "settings.hpp"

#include <sys/stat.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/leftovers.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;
using ::testing::Not;
using testing::read_file;
using testing::write_file;

// The default record in file form: two-space indent, a blank after each colon, members in
// declaration order, unset optionals as null, and no newline after the closing brace.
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

// Builds a record from the defaults plus one change, so each expectation states only the members
// that differ.
Settings with(std::function<void(Settings&)> change) {
  Settings s = default_settings();
  change(s);
  return s;
}

// ---------------------------------------------------------------------------------------
// Forms

TEST(SettingsForms, DefaultFileBytes) { EXPECT_EQ(settings_file_text(default_settings()), kDefaultFile); }

TEST(SettingsForms, CompactAnswerOfEveryFieldSet) {
  // Every member is away from its default: the largest u32 version, an empty language, a retention
  // of zero, and texts holding quotes, a tab, a backslash and a non-ASCII letter.
  const Settings s{
      .version = 4294967295U,
      .hotkey = "Ctrl+Shift+KeyD",
      .input_device = "Micrófono \"USB\"\t(2)",
      .language = "",
      .autostart = true,
      .theme = Theme::dark,
      .delete_audio_after_send = true,
      .audio_retention_days = 0,
      .api_base = "http://127.0.0.1:8080\\v1",
      .last_seen_review_version = 9,
  };
  // The device name's quotes and tab appear escaped, the api_base backslash appears doubled, and
  // the accented letter appears as itself rather than as a Unicode escape.
  EXPECT_EQ(settings_to_json(s),
            R"j({"version":4294967295,"hotkey":"Ctrl+Shift+KeyD","input_device":"Micrófono \"USB\"\t(2)",)j"
            R"("language":"","autostart":true,"theme":"dark","delete_audio_after_send":true,)"
            R"("audio_retention_days":0,"api_base":"http://127.0.0.1:8080\\v1","last_seen_review_version":9})");
  EXPECT_EQ(parse_settings(settings_file_text(s)).value(), s) << "the file form reads back";
  EXPECT_EQ(parse_settings(settings_to_json(s)).value(), s) << "the answer form reads back";
}

TEST(SettingsForms, ThemeTexts) {
  // These names match the texts the theme member holds in both JSON forms.
  EXPECT_EQ(theme_text(Theme::light), "light");
  EXPECT_EQ(theme_text(Theme::dark), "dark");
  EXPECT_EQ(theme_text(Theme::system), "system");
}

// ---------------------------------------------------------------------------------------
// Reading

TEST(SettingsRead, AcceptedFileContents) {
  struct Case {
    const char* name;
    std::string text;
    Settings want;
  };
  // Absent members take their defaults, and unknown members are skipped whatever their value.
  // Member names match only in their exact letter case, so "Hotkey" and "THEME" are unknown and
  // the invalid "blue" is never looked at. The "every field" record is built positionally:
  // version, hotkey, input_device, language, autostart, theme, delete_audio_after_send,
  // audio_retention_days, api_base, last_seen_review_version.
  const Case cases[] = {
      {"the default file", std::string{kDefaultFile}, default_settings()},
      {"empty object", "{}", default_settings()},
      {"blanks around the object", " \t\r\n{}\n\n ", default_settings()},
      {"only hotkey; the rest default", R"({"hotkey":"Alt+KeyD"})", with([](Settings& s) { s.hotkey = "Alt+KeyD"; })},
      {"unknown keys of any value are skipped", R"({"colour":{"a":[1,null]},"hotkey":"Alt+KeyD","x":-1.5})",
       with([](Settings& s) { s.hotkey = "Alt+KeyD"; })},
      // Only the ten known keys are checked for repeats.
      {"a repeated unknown key", R"({"x":1,"x":2})", default_settings()},
      {"keys match with their letter case", R"({"Hotkey":"Alt+KeyD","THEME":"blue"})", default_settings()},
      {"nulls for the optional fields", R"({"input_device":null,"audio_retention_days":null,"api_base":null})",
       default_settings()},
      {"every field",
       R"({"version":2,"hotkey":"F9","input_device":"USB","language":"en","autostart":true,)"
       R"("theme":"light","delete_audio_after_send":true,"audio_retention_days":30,)"
       R"("api_base":"http://x","last_seen_review_version":9})",
       Settings{2, "F9", "USB", "en", true, Theme::light, true, 30, "http://x", 9}},
      {"largest u32", R"({"version":4294967295,"last_seen_review_version":4294967295})",
       with([](Settings& s) { s.version = s.last_seen_review_version = 4294967295U; })},
      {"values are not checked beyond their types", R"({"hotkey":"no chord","language":"","api_base":"ftp:"})",
       with([](Settings& s) {
         // A text that is no chord is still a valid hotkey string at this level, because chords
         // are not parsed by parse_settings.
         s.hotkey = "no chord";
         s.language = "";
         s.api_base = "ftp:";
       })},
      {"keys in another order", R"({"theme":"dark","version":3})", with([](Settings& s) {
         s.theme = Theme::dark;
         s.version = 3;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = parse_settings(c.text);
    ASSERT_TRUE(settings) << fmt_app_error(settings.error());
    EXPECT_EQ(*settings, c.want);
  }
}

TEST(SettingsRead, UnreadableFileContents) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_has;
  };
  const Case cases[] = {
      {"empty file", "", "line 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value"},
      {"broken JSON", R"({"hotkey":)", "line 1"},
      {"text after the object", "{} x", "line 1"},
      {"two objects", "{}{}", "line 1"},
      {"an array", "[]", "invalid type: sequence, expected struct Settings"},
      {"a string", R"("settings")", "invalid type: string, expected struct Settings"},
      {"null", "null", "invalid type: null"},
      {"repeated known key", "{\"hotkey\":\"F1\",\n\"hotkey\":\"F2\"}", "duplicate field `hotkey` at line 2"},
      {"theme null", R"({"theme":null})", "invalid type: null"},
      {"theme blue", R"({"theme":"blue"})", "expected one of `light`, `dark`, `system`"},
      {"theme in capitals", R"({"theme":"Dark"})", "expected one of `light`, `dark`, `system`"},
      {"version -1", R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {"version too large", R"({"version":4294967296})", "expected u32"},
      {"version with a fraction", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {"version null", R"({"version":null})", "invalid type: null, expected u32"},
      {"autostart as text", R"({"autostart":"true"})", "invalid type: string, expected a boolean"},
      {"autostart as number", R"({"autostart":1})", "expected a boolean"},
      {"delete_audio_after_send null", R"({"delete_audio_after_send":null})", "expected a boolean"},
      {"hotkey null", R"({"hotkey":null})", "invalid type: null, expected a string"},
      {"language as number", R"({"language":5})", "expected a string"},
      {"input_device as bool", R"({"input_device":false})", "expected a string"},
      {"api_base as object", R"({"api_base":{}})", "expected a string"},
      {"retention negative", R"({"audio_retention_days":-3})", "expected u32"},
      {"retention with a fraction", R"({"audio_retention_days":1.5})", "expected u32"},
      {"last seen review null", R"({"last_seen_review_version":null})", "expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = parse_settings(c.text);
    ASSERT_FALSE(settings);
    // Syntax errors, shape errors and member type errors all share the serialization kind.
    EXPECT_EQ(settings.error().kind(), ErrorKind::serialization);
    EXPECT_THAT(fmt_app_error(settings.error()), HasSubstr(c.error_has));
  }
}

// The error names what was expected, not the value the file held, so a logged error never echoes
// the file's contents.
TEST(SettingsRead, ErrorsNeverQuoteTheFilesTexts) {
  auto settings = parse_settings(R"({"hotkey":"Alt+KeyD","theme":"secret-theme"})");
  ASSERT_FALSE(settings);
  EXPECT_THAT(fmt_app_error(settings.error()), Not(HasSubstr("secret-theme")));
}

// The json::Value overload also skips extra members, and refuses a bad theme with the same message
// as the text overload.
TEST(SettingsRead, AParsedArgumentFollowsTheSameRules) {
  auto value = json::parse(R"({"hotkey":"Alt+KeyD","autostart":true,"extra":[1]})");
  ASSERT_TRUE(value);
  EXPECT_EQ(parse_settings(*value).value(), with([](Settings& s) {
              s.hotkey = "Alt+KeyD";
              s.autostart = true;
            }));

  auto wrong = json::parse(R"({"theme":"blue"})");
  ASSERT_TRUE(wrong);
  ASSERT_FALSE(parse_settings(*wrong));
  EXPECT_THAT(fmt_app_error(parse_settings(*wrong).error()), HasSubstr("`light`, `dark`, `system`"));
}

// ---------------------------------------------------------------------------------------
// The file

#ifndef _WIN32
// A disk that fills up half-way: while it lives, no file may grow past 16 bytes.
class SmallFileLimit {
 public:
  // Ignoring SIGXFSZ turns a write past the limit into a failing call instead of a signal that
  // ends the process. The soft file size limit then drops to 16 bytes, below any record's file
  // form, so a save fails part-way through writing its temporary.
  SmallFileLimit() : old_handler_{std::signal(SIGXFSZ, SIG_IGN)} {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // Restores the limit and then the old handler. Copying is deleted so that the restore runs only
  // once.
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }
  SmallFileLimit(const SmallFileLimit&) = delete;
  SmallFileLimit& operator=(const SmallFileLimit&) = delete;

 private:
  void (*old_handler_)(int);
  // Filled by getrlimit in the constructor and written back in the destructor.
  rlimit old_limit_{};
};
#endif

class SettingsFileTest : public ::testing::Test {
 protected:
  // As in the commands' tests, saves and loads resolve into the temporary folder, and TearDown
  // puts the XDG folders back.
  void SetUp() override {
    folders_.roaming = temp_.path() / "roaming";
    install_known_folders(folders_);
  }
  void TearDown() override { install_known_folders(xdg_); }

  fs::path config_dir() const { return temp_.path() / "roaming" / "Velno" / "config"; }
  fs::path file() const { return config_dir() / "settings.json"; }
  // The temporaries of saves: "settings.json.<random>.tmp".
  std::vector<fs::path> temporaries() const {
    // Looks only at the settings folder itself, not at folders a link leads to.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator{config_dir()}) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
  }

  // What saves set aside, by name, with their bytes (a link's bytes are those it leads to).
  static std::vector<std::pair<std::string, std::string>> set_aside(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : fs::directory_iterator{folder}) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("settings.json.unreadable-", 0) == 0) found.emplace_back(name, read_file(entry.path()));
    }
    // Sorted by name so that several set-aside files compare in a fixed order.
    std::sort(found.begin(), found.end());
    return found;
  }
  // Their names only: reading a link set aside would read what it leads to (a FIFO, say).
  static std::vector<std::string> aside_names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator{folder}) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("settings.json.unreadable-", 0) == 0) found.push_back(name);
    }
    return found;
  }
  // A change the page makes, through the one way the commands save.
  static Result<void> change_theme(SettingsState& state, Theme theme) {
    return change_and_save_settings(state,
                                    [theme](Settings& current) {
                                      current.theme = theme;
                                      return true;
                                    })
        .saved;
  }

  testing::TempFolder temp_;
  testing::FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
};

// Whether the test's primary group holds nobody else: no member listed and no other user's
// primary group.
bool own_group_of_one() {
#ifdef _WIN32
  return false;
#else
  // Any listed member, or a failed group lookup, gives false. Otherwise the password database is
  // scanned for another user whose primary group is this one. The link test grants group write on
  // its dotfiles folder only when this holds.
  const group* entry = ::getgrgid(::getegid());
  if (entry == nullptr || (entry->gr_mem != nullptr && entry->gr_mem[0] != nullptr)) return false;
  bool shared = false;
  ::setpwent();
  while (const passwd* user = ::getpwent()) {
    if (user->pw_gid == ::getegid() && user->pw_uid != ::geteuid()) shared = true;
  }
  ::endpwent();
  return !shared;
#endif
}

// The name a save sets a file aside under: "settings.json.unreadable-YYYYMMDDTHHMMSSZ", then
// "-<n>" when that name was taken in the same second.
bool is_aside_name(const std::string& name) {
  // The stamp is the 16 characters after the prefix: eight digits, T, six digits, Z. After the
  // stamp comes either nothing, or a hyphen and at least one digit, so "-" alone or "-2a" fail.
  // substr gives fewer than 16 characters for a short name, which the size check refuses.
  const std::string prefix = "settings.json.unreadable-";
  if (name.rfind(prefix, 0) != 0) return false;
  const std::string stamp = name.substr(prefix.size(), 16);
  if (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z') return false;
  for (const std::size_t i : {0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U, 9U, 10U, 11U, 12U, 13U, 14U}) {
    if (stamp[i] < '0' || stamp[i] > '9') return false;
  }
  const std::string rest = name.substr(prefix.size() + 16);
  return rest.empty() ||
         (rest.size() > 1 && rest[0] == '-' && rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

// The hotkey and device hold non-ASCII letters. Both folders above the file are created with mode
// 0700 where the platform keeps POSIX modes, and no temporary is left once the rename is done.
TEST_F(SettingsFileTest, SaveCreatesPrivateFoldersAndWritesTheFileForm) {
  const Settings s = with([](Settings& x) {
    x.hotkey = "Ctrl+Alt+Keyñ";
    x.input_device = "Micrófono (USB)";
  });
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(read_file(file()), settings_file_text(s));
  EXPECT_THAT(temporaries(), ElementsAre());
  for (const fs::path& dir : {temp_.path() / "roaming" / "Velno", config_dir()}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    if (testing::kPosixFileModes) {
      EXPECT_EQ(st.st_mode & 0777, 0700U) << dir;
    }
  }
}

TEST_F(SettingsFileTest, SaveGoesThroughATemporaryOfItsOwnBesideALeftoverOne) {
  ASSERT_TRUE(save_settings(default_settings()));
  // What a save killed half-way leaves, and a name planted where the old writer put its copy:
  // neither is written through nor published; the start-up clean-up removes the stale file.
  const fs::path leftover = config_dir() / "settings.json.tmp";
  write_file(leftover, "leftover of a killed save");
  const Settings s = with([](Settings& x) { x.theme = Theme::light; });
  ASSERT_TRUE(save_settings(s));
  EXPECT_EQ(read_file(file()), settings_file_text(s));
  EXPECT_EQ(read_file(leftover), "leftover of a killed save");
  // The only .tmp entry left is the planted one, with its bytes intact, so the save's own
  // temporary had a different name and was removed.
  EXPECT_THAT(temporaries(), ElementsAre(leftover));
}

TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileIntactAndNoTemporary) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
  // The first save succeeds. The second fails writing its temporary under the 16-byte limit, and
  // the error carries the system's text for that write. The old file stays byte for byte and the
  // temporary is removed.
  ASSERT_TRUE(save_settings(default_settings()));
  Result<void> saved;
  {
    const SmallFileLimit limit;
    saved = save_settings(with([](Settings& x) { x.autostart = true; }));
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(fmt_app_error(saved.error()), "I/O error: File too large (os error 27)");
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_THAT(temporaries(), ElementsAre());
#endif
}

TEST_F(SettingsFileTest, AChangeWhoseSaveFailsLeavesTheRecordAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
  const Settings dark = with([](Settings& x) { x.theme = Theme::dark; });
  ASSERT_TRUE(save_settings(dark));
  SettingsState state{dark};
  SettingsSave changed;
  {
    // The change is applied to the record under the lock, but the failed save leaves the state's
    // record dark and poisoned false, so memory and disk agree.
    const SmallFileLimit full;  // the disk fills up while the change is written
    changed = change_and_save_settings(state, [](Settings& current) {
      current.theme = Theme::light;
      return true;
    });
  }
  EXPECT_FALSE(changed.poisoned);
  ASSERT_FALSE(changed.saved);
  EXPECT_EQ(fmt_app_error(changed.saved.error()), "I/O error: File too large (os error 27)");
  EXPECT_EQ(*state.lock(), dark) << "what is in memory is what is on disk";
  EXPECT_EQ(read_file(file()), settings_file_text(dark));

  // The next change builds on the kept record, not on the one that failed.
  auto next = change_and_save_settings(state, [](Settings& current) {
    EXPECT_EQ(current.theme, Theme::dark);
    current.autostart = true;
    return true;
  });
  ASSERT_TRUE(next.saved);
  const Settings held = *state.lock();
  EXPECT_EQ(held, with([](Settings& x) {
              x.theme = Theme::dark;
              x.autostart = true;
            }));
  EXPECT_EQ(read_file(file()), settings_file_text(held));
#endif
}

TEST_F(SettingsFileTest, AFailedRenameLeavesTheTargetAsItWasAndNoTemporary) {
  // A non-empty folder at the settings path makes the final rename fail after the temporary is
  // written. The save answers io and removes the temporary.
  fs::create_directories(file() / "occupied");  // a non-empty folder cannot be renamed over
  auto saved = save_settings(default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::io);
  EXPECT_TRUE(fs::is_directory(file() / "occupied"));
  EXPECT_THAT(temporaries(), ElementsAre());
}

// Six threads make thirty changes each, and every change increments version from its current
// value. Starting from 1, the count must reach 1 + 6 × 30 = 181, so any change built on a stale
// record shows as a lower number.
TEST_F(SettingsFileTest, ChangesFromSeveralThreadsAreAllOnDiskAfterwards) {
  SettingsState state{default_settings()};
  constexpr int kThreads = 6;
  constexpr int kChanges = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChanges; ++i) {
        // Each change builds on the record as it is: one lost save shows as a lower count.
        auto changed = change_and_save_settings(state, [&](Settings& current) {
          ++current.version;
          current.language = "t" + std::to_string(t);
          return true;
        });
        if (changed.poisoned || !changed.saved) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const Settings held = *state.lock();
  EXPECT_EQ(held.version, 1u + kThreads * kChanges);
  EXPECT_EQ(read_file(file()), settings_file_text(held)) << "the last change is the one on disk";
  EXPECT_THAT(temporaries(), ElementsAre());
}

TEST_F(SettingsFileTest, AChangeThatAsksForNoSaveOrAPoisonedLockWritesNothing) {
  SettingsState state{default_settings()};
  // A change that answers false still reports a successful save, yet writes no file, even though
  // none existed.
  auto unchanged = change_and_save_settings(state, [](Settings&) { return false; });
  EXPECT_FALSE(unchanged.poisoned);
  EXPECT_TRUE(unchanged.saved);
  EXPECT_FALSE(fs::exists(file()));

  // Throwing while the guard is held poisons the state. The next change must report poisoned
  // without calling its function or touching the file.
  try {
    auto guard = state.lock();
    throw std::runtime_error{"a holder fails"};
  } catch (const std::runtime_error&) {
  }
  bool called = false;
  auto poisoned = change_and_save_settings(state, [&](Settings&) { return called = true; });
  EXPECT_TRUE(poisoned.poisoned);
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsFileTest, SaveErrors) {
  // A file where the config folder belongs makes folder creation fail with an io error. With no
  // roaming folder the path cannot be resolved, and the error is a config one with its own text.
  fs::create_directories(temp_.path() / "roaming" / "Velno");
  write_file(config_dir(), "a file where the folder belongs");
  auto blocked = save_settings(default_settings());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::io);

  folders_.roaming.reset();
  auto no_folder = save_settings(default_settings());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(fmt_app_error(no_folder.error()), "invalid configuration: no %APPDATA% data_dir available");
}

TEST_F(SettingsFileTest, AnExtraKeyIsGoneAfterTheNextSave) {
  // The parsed record keeps no trace of the unknown member, and no file existed before, so the
  // written file holds only the known members.
  auto read = parse_settings(R"({"hotkey":"Alt+KeyD","legacy_provider":"groq"})");
  ASSERT_TRUE(read);
  ASSERT_TRUE(save_settings(*read));
  EXPECT_THAT(read_file(file()), Not(HasSubstr("legacy_provider")));
  EXPECT_THAT(read_file(file()), HasSubstr("\"hotkey\": \"Alt+KeyD\""));
}

// ---------------------------------------------------------------------------------------
// Loading at start-up

TEST_F(SettingsFileTest, LoadCreatesAMissingFileWithDefaults) {
  // With no file, load writes the defaults in file form and logs one info line.
  testing::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_EQ(capture.lines(), Strings{"INFO velno_lib::settings: no settings file; creating with defaults"});
}

TEST_F(SettingsFileTest, LoadReadsTheFileAndDoesNotRewriteIt) {
  fs::create_directories(config_dir());
  // A valid file is answered and left with its own bytes, even though they differ from the file
  // form.
  const std::string text = R"({"hotkey":"Alt+KeyD"})";
  write_file(file(), text);
  testing::LogCapture capture;
  EXPECT_EQ(load_settings(), with([](Settings& s) { s.hotkey = "Alt+KeyD"; }));
  EXPECT_EQ(read_file(file()), text);
  EXPECT_EQ(capture.lines(), Strings{"INFO velno_lib::settings: settings loaded"});
}

TEST_F(SettingsFileTest, LoadLeavesAnUnreadableFileAlone) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // the start of the logged error
  };
  // Each row yields the defaults and exactly one warning; the file is not rewritten and no
  // temporary appears. Invalid UTF-8 is reported as an I/O error, the other rows as serialization
  // errors.
  const Case cases[] = {
      {"broken JSON", "{\"hotkey\": ", "serialization error: "},
      {"empty", "", "serialization error: "},
      {"byte-order mark", "\xEF\xBB\xBF{}", "serialization error: expected value at line 1 column 1"},
      {"not UTF-8", "{\"hotkey\":\"Ctrl+\xE9\"}", "I/O error: stream did not contain valid UTF-8"},
      {"wrong theme", R"({"theme":"blue"})", "serialization error: unknown variant"},
  };
  fs::create_directories(config_dir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.bytes);
    testing::LogCapture capture;
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_EQ(read_file(file()), c.bytes);
    EXPECT_THAT(temporaries(), ElementsAre());
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(StartsWith("WARN velno_lib::settings: settings file unreadable; using defaults error=" + c.error)));
  }
}

TEST_F(SettingsFileTest, LoadLeavesAFolderInPlaceOfTheFileAlone) {
  // A folder at the file's path is reported with the system's text for reading a directory, and it
  // is left in place.
  fs::create_directories(file());
  testing::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(capture.lines(), Strings{"WARN velno_lib::settings: settings file unreadable; using defaults "
                                     "error=I/O error: Is a directory (os error 21)"});
}

TEST_F(SettingsFileTest, LoadWithoutASettingsFolderWritesNothing) {
  // Without a roaming folder, load creates nothing at all, not even the roaming path inside the
  // temporary folder.
  folders_.roaming.reset();
  testing::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_FALSE(fs::exists(temp_.path() / "roaming"));
  EXPECT_EQ(capture.lines(), Strings{"WARN velno_lib::settings: cannot resolve settings path; using defaults "
                                     "error=invalid configuration: no %APPDATA% data_dir available"});
}

TEST_F(SettingsFileTest, LoadUsesDefaultsWhenTheFirstSaveFails) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
  testing::LogCapture capture;
  {
    // The first-run save fails under the small limit. Load still answers the defaults, logs the
    // create line and then the write failure, and no partial file remains.
    const SmallFileLimit limit;  // the save cannot write its temporary file
    EXPECT_EQ(load_settings(), default_settings());
  }
  EXPECT_THAT(
      capture.lines(),
      ElementsAre("INFO velno_lib::settings: no settings file; creating with defaults",
                  StartsWith("WARN velno_lib::settings: failed to write initial settings file error=I/O error: ")));
  EXPECT_FALSE(fs::exists(file()));
#endif
}

// ---------------------------------------------------------------------------------------
// A person's own file: unreadable ones are kept, links of their own are followed

TEST_F(SettingsFileTest, AnUnreadableFileIsMovedAsideBeforeTheFirstSaveReplacesIt) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // the start of the logged reason
  };
  // Each row plants a file load cannot read. Load uses the defaults and leaves the file; the first
  // change renames it aside before writing the new one. The over 1 MiB row holds 1,048,576 letters
  // x plus the wrapping text, so it passes the limit named in its reason.
  const Case cases[] = {
      {"corrupt", "{\"hotkey\": \"Ctrl+Alt+Space\", \"theme\": ", "serialization error: "},
      {"empty", "", "serialization error: "},
      {"over 1 MiB", "{\"hotkey\": \"" + std::string(1U << 20, 'x') + "\"}",
       "I/O error: settings file is larger than the limit of 1048576 bytes"},
      {"not UTF-8", "{\"hotkey\":\"Ctrl+\xE9\"}", "I/O error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    write_file(file(), c.bytes);
    testing::LogCapture capture;
    SettingsState state{load_settings()};
    EXPECT_EQ(*state.lock(), default_settings());
    EXPECT_EQ(read_file(file()), c.bytes) << "start-up leaves the file as it is";

    ASSERT_TRUE(change_theme(state, Theme::dark));
    const Settings held = *state.lock();
    EXPECT_EQ(read_file(file()), settings_file_text(held));
    const auto aside = set_aside(config_dir());
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_TRUE(is_aside_name(aside[0].first)) << aside[0].first;
    EXPECT_EQ(aside[0].second, c.bytes) << "the person's file is whole under its new name";
    const std::string moved = (config_dir() / aside[0].first).string();
    // Two warnings: the one from load, then the move with the new path and the reason, which
    // repeats load's error.
    EXPECT_THAT(capture.lines(),
                ElementsAre(StartsWith("WARN velno_lib::settings: settings file unreadable; using defaults error="),
                            StartsWith("WARN velno_lib::settings: unreadable settings file moved aside path=" + moved +
                                       " error=" + c.error)));

    // The file is ours now and readable: later saves replace it and set nothing more aside.
    ASSERT_TRUE(change_theme(state, Theme::light));
    EXPECT_EQ(set_aside(config_dir()).size(), 1U);
    EXPECT_THAT(temporaries(), ElementsAre());
  }
}

// Each save finds an unreadable file in place and sets it aside under a name of its own. The
// second one gets a distinct name instead of replacing the first, and the sorted bytes show that
// both are kept.
TEST_F(SettingsFileTest, ASecondUnreadableFileNeverReplacesTheFirstOneSetAside) {
  fs::create_directories(config_dir());
  SettingsState state{default_settings()};
  write_file(file(), "first");
  ASSERT_TRUE(change_theme(state, Theme::dark));
  write_file(file(), "second");
  ASSERT_TRUE(change_theme(state, Theme::light));
  std::vector<std::string> kept;
  for (const auto& [name, bytes] : set_aside(config_dir())) {
    EXPECT_TRUE(is_aside_name(name)) << name;
    kept.push_back(bytes);
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (Strings{"first", "second"}));
  EXPECT_EQ(read_file(file()), settings_file_text(*state.lock()));
}

TEST_F(SettingsFileTest, ALinkOfThePersonsOwnIsReadAndSavedThroughAndStaysALink) {
  VELNO_SKIP_WITHOUT_SYMLINKS();
  const std::string theirs = "{\n  \"hotkey\": \"Ctrl+Alt+Space\",\n  \"theme\": \"dark\"\n}\n";  // their own layout
  const Settings loaded = with([](Settings& s) {
    s.hotkey = "Ctrl+Alt+Space";
    s.theme = Theme::dark;
  });
  struct Case {
    const char* name;
    std::string link;  // what settings.json holds
    bool chained;      // the dotfiles name is itself a link to the real file
    bool file_exists;  // the file is there before the start
  };
  const fs::path dotfiles = temp_.path() / "dotfiles" / "velno";
  // Rows cover an absolute link, a relative link, a link to a link, and a link to a file not yet
  // made. The relative text resolves from the settings folder: three levels up reaches the
  // temporary folder, and then dotfiles/velno/settings.json follows.
  const Case cases[] = {
      {"absolute link", (dotfiles / "settings.json").string(), false, true},
      {"relative link", "../../../dotfiles/velno/settings.json", false, true},
      {"a link to a link", (dotfiles / "settings.json").string(), true, true},
      {"a link to a file not made yet", (dotfiles / "settings.json").string(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path() / "roaming");
    fs::remove_all(temp_.path() / "dotfiles");
    fs::create_directories(config_dir());
    fs::create_directories(dotfiles);
    // Folders only their owner can write, whatever the umask; the dotfiles one also by the
    // person's own group, as a private group's umask 002 leaves it (where the group is one).
    for (const fs::path& folder : {config_dir(), dotfiles}) {
      fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    if (own_group_of_one()) fs::permissions(dotfiles, fs::perms::group_write, fs::perm_options::add);
    fs::path real = dotfiles / "settings.json";
    if (c.chained) {
      real = dotfiles / "real.json";
      fs::create_symlink("real.json", dotfiles / "settings.json");
    }
    if (c.file_exists) write_file(real, theirs);
    fs::create_symlink(c.link, file());
    // stored_theme follows the link as well: dark from the person's file, and system when that
    // file does not exist yet.
    EXPECT_EQ(stored_theme(), c.file_exists ? Theme::dark : Theme::system) << "the first frame's theme too";

    testing::LogCapture capture;
    SettingsState state{load_settings()};
    if (c.file_exists) {
      EXPECT_EQ(*state.lock(), loaded);
      EXPECT_EQ(capture.lines(), Strings{"INFO velno_lib::settings: settings loaded"});
      EXPECT_EQ(read_file(real), theirs) << "reading rewrites nothing";
    } else {
      EXPECT_EQ(*state.lock(), default_settings());
      EXPECT_FALSE(fs::exists(real)) << "the start writes nothing through a link: the first change makes the file";
    }

    // The save writes through the link. The link text stays, the file it leads to gets the new
    // file form, and the temporary made beside that file is gone.
    ASSERT_TRUE(change_theme(state, Theme::light));
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()).string(), c.link) << "the link is left as the person made it";
    if (c.chained) {
      EXPECT_TRUE(fs::is_symlink(dotfiles / "settings.json"));
    }
    EXPECT_EQ(read_file(real), settings_file_text(*state.lock()));
    EXPECT_THAT(temporaries(), ElementsAre());
    for (const auto& entry : fs::directory_iterator{dotfiles}) {
      EXPECT_NE(entry.path().extension(), ".tmp") << "the save's temporary was beside the file and is gone";
    }
    EXPECT_THAT(set_aside(config_dir()), ElementsAre());
  }
}

TEST_F(SettingsFileTest, ASaveKilledBehindAnOwnLinkLeavesNothingThereAfterTheNextStart) {
  VELNO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directories(config_dir());
  write_file(file(), kDefaultFile);
  // A plain file gives no linked file, so its temporaries stay in the settings folder; through a
  // link, linked_settings_file answers the target.
  EXPECT_EQ(linked_settings_file(), std::nullopt) << "a plain file writes its temporaries in the settings folder";
  fs::remove(file());

  const fs::path dotfiles = temp_.path() / "dotfiles";
  fs::create_directories(dotfiles);
  for (const fs::path& folder : {config_dir(), dotfiles}) {
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  write_file(dotfiles / "velno.json", kDefaultFile);
  fs::create_symlink(dotfiles / "velno.json", file());
  ASSERT_EQ(linked_settings_file(), dotfiles / "velno.json");

  // Of the five .tmp files beside the target, only killed is removed: it carries the target's
  // name, a 16-letter lower-case hex suffix and an old time. under_way matches the name but is
  // fresh. The person's files differ in base name, lack the suffix, or use capital hex, so they
  // are kept even though they are old.
  const fs::path killed = dotfiles / "velno.json.0123456789abcdef.tmp";     // an earlier run's
  const fs::path under_way = dotfiles / "velno.json.fedcba9876543210.tmp";  // this run's save
  const fs::path theirs[] = {dotfiles / "notes.0123456789abcdef.tmp", dotfiles / "velno.json.tmp",
                             dotfiles / "velno.json.0123456789ABCDEF.tmp"};
  for (const fs::path& p : {killed, under_way}) write_file(p, "{}");
  for (const fs::path& p : theirs) write_file(p, "the person's own");
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours{2};
  for (const fs::path& p : theirs) fs::last_write_time(p, long_ago);
  fs::last_write_time(killed, long_ago);
  // This run's own, from the precise clock: the file system's stamp is coarse and can read a few
  // milliseconds before this process started.
  fs::last_write_time(under_way, fs::file_time_type::clock::now());

  // The answer counts the removed files; here that is one.
  EXPECT_EQ(audio::remove_stale_temporaries_of(*linked_settings_file(), std::chrono::system_clock::now()), 1U);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(under_way));
  for (const fs::path& p : theirs) EXPECT_EQ(read_file(p), "the person's own") << p;
  EXPECT_TRUE(fs::is_symlink(file()));
}

#ifndef _WIN32
// What a file, a FIFO or a folder is, as far as a save could change it.
struct Kept {
  fs::file_type type;
  fs::perms perms;
  std::string bytes;  // a regular file's
  friend bool operator==(const Kept&, const Kept&) = default;
};

Kept kept_state(const fs::path& path) {
  // symlink_status does not follow a link, and only a regular file's bytes are read, so a FIFO is
  // never opened and no read blocks on it.
  const fs::file_status status = fs::symlink_status(path);
  return Kept{status.type(), status.permissions(), fs::is_regular_file(status) ? read_file(path) : std::string{}};
}

// A person's home folder with their own files in it, only theirs to write.
fs::path make_home(const fs::path& root) {
  const fs::path home = root / "home";
  fs::create_directories(home);
  // Mode 0755, so only the owner can write in this folder.
  fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return home;
}

struct OtherFile {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string error;  // the start of the reason logged
};

const std::vector<OtherFile>& files_that_are_no_settings() {
  // Every JSON or plain-text row gives the same config reason. This includes objects whose members
  // share names with settings, and one whose known member parses. Text that is not UTF-8, a FIFO
  // and a folder fail as I/O instead. Some rows narrow the mode to 0644 so that any change of mode
  // would show.
  static const std::vector<OtherFile> files{
      {"another JSON object",
       [](const fs::path& p) {
         write_file(p, "{\"title\": \"Compra\", \"items\": [\"pan\", \"leche\"]}\n");
         fs::permissions(
             p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"an empty object", [](const fs::path& p) { write_file(p, "{}"); },
       "invalid configuration: the file it leads to holds no settings"},
      {"a JSON array", [](const fs::path& p) { write_file(p, R"([{"theme":"dark"}])"); },
       "invalid configuration: the file it leads to holds no settings"},
      {"shell text", [](const fs::path& p) { write_file(p, "export PATH=\"$HOME/bin:$PATH\"\nalias ll='ls -l'\n"); },
       "invalid configuration: the file it leads to holds no settings"},
      {"broken JSON", [](const fs::path& p) { write_file(p, "{ broken"); },
       "invalid configuration: the file it leads to holds no settings"},
      {"an empty file", [](const fs::path& p) { write_file(p, ""); },
       "invalid configuration: the file it leads to holds no settings"},
      // Other programs' files that share a member name or two with settings.
      {"notes with a version",
       [](const fs::path& p) {
         write_file(p, "{\"version\": 2, \"notes\": [{\"title\": \"Compra\", \"text\": \"pan\"}]}\n");
         fs::permissions(
             p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"a diary with a language",
       [](const fs::path& p) {
         write_file(p, "{\"language\": \"es\", \"entries\": [{\"day\": \"2026-12-01\", \"text\": \"Hoy...\"}]}");
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"an editor's configuration with a theme",
       [](const fs::path& p) {
         write_file(p, "{\"theme\": \"dark\", \"fontSize\": 14}\n");
         fs::permissions(
             p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"a package description with a version text",
       [](const fs::path& p) {
         write_file(p, "{\n  \"name\": \"mi-web\",\n  \"version\": \"1.0.2\",\n  \"private\": true\n}\n");
       },
       "invalid configuration: the file it leads to holds no settings"},
      // Names of settings members only, holding values no settings hold.
      {"a package's version text alone",
       [](const fs::path& p) {
         write_file(p, "{\"version\": \"1.0.2\"}\n");
         fs::permissions(
             p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"an editor's theme name alone",
       [](const fs::path& p) {
         write_file(p, "{\"theme\": \"solarized-dark\"}\n");
         fs::permissions(
             p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"a theme settings cannot hold",
       [](const fs::path& p) {
         write_file(p, "{\"theme\": \"sepia\"}");
         fs::permissions(
             p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
       },
       "invalid configuration: the file it leads to holds no settings"},
      {"settings members, one out of its range",
       [](const fs::path& p) { write_file(p, R"({"hotkey":"Alt+KeyD","theme":"blue"})"); },
       "invalid configuration: the file it leads to holds no settings"},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "Mu\xF1oz\n"); },
       "I/O error: stream did not contain valid UTF-8"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "I/O error: "},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "I/O error: "},
  };
  return files;
}

TEST_F(SettingsFileTest, ALinkToAnythingButSettingsIsSetAsideAndWhatItLeadsToIsNeverChanged) {
  for (const auto& c : files_that_are_no_settings()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path());
    fs::create_directories(config_dir());
    // The settings folder is owner-only, so only what the link leads to differs between rows.
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path target = make_home(temp_.path()) / "notes.json";
    c.make(target);
    const Kept before = kept_state(target);
    fs::create_symlink(target, file());

    testing::LogCapture capture;
    SettingsState state{load_settings()};
    // Load uses the defaults. The first change replaces the link with a plain file and keeps the
    // link under an aside name, while the target keeps its type, mode and bytes.
    EXPECT_EQ(*state.lock(), default_settings()) << "the start uses the defaults";
    ASSERT_TRUE(change_theme(state, Theme::dark));

    EXPECT_EQ(kept_state(target), before) << "never renamed, moved or written over";
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(file()), settings_file_text(*state.lock()));
    const auto aside = aside_names(config_dir());
    ASSERT_EQ(aside.size(), 1U);
    const fs::path moved = config_dir() / aside[0];
    EXPECT_TRUE(is_aside_name(aside[0])) << aside[0];
    EXPECT_TRUE(fs::is_symlink(moved)) << "the link itself is kept, under its new name";
    EXPECT_EQ(fs::read_symlink(moved), target);
    EXPECT_THAT(
        capture.lines(),
        ElementsAre(StartsWith("WARN velno_lib::settings: settings file unreadable; using defaults error=" + c.error),
                    StartsWith("WARN velno_lib::settings: settings link moved aside; what it leads to is no "
                               "settings file path=" +
                               moved.string() + " target=" + target.string() + " error=" + c.error)));
  }
}

TEST_F(SettingsFileTest, ASaveNobodyAskedForSetsNothingAsideAndWritesNothingOver) {
  struct Case {
    const char* name;
    std::function<fs::path()> plant;  // answers the file to keep as it is
  };
  // Each row plants something a save must not replace: a corrupt file, links of several kinds, or
  // a FIFO.
  const Case cases[] = {
      {"a corrupt settings file",
       [&] {
         write_file(file(), "{\"hotkey\": \"Ctrl+Alt+Space\", \"theme\": ");
         return file();
       }},
      {"a link to another JSON",
       [&] {
         const fs::path notes = make_home(temp_.path()) / "notes.json";
         write_file(notes, R"({"title":"Compra"})");
         fs::create_symlink(notes, file());
         return notes;
       }},
      {"a link to a FIFO",
       [&] {
         const fs::path fifo = make_home(temp_.path()) / "pipe";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         fs::create_symlink(fifo, file());
         return fifo;
       }},
      {"a link in a folder others can write",
       [&] {
         const fs::path theirs = make_home(temp_.path()) / "settings.json";
         write_file(theirs, R"({"theme":"dark"})");
         fs::create_symlink(theirs, file());
         fs::permissions(config_dir(), fs::perms::others_write, fs::perm_options::add);
         return theirs;
       }},
      {"a link to notes that share the member version",
       [&] {
         const fs::path notes = make_home(temp_.path()) / "notes.json";
         write_file(notes, R"({"version": 2, "notes": []})");
         fs::create_symlink(notes, file());
         return notes;
       }},
      // Even the person's own settings kept elsewhere: only their change writes through a link.
      {"a link to the person's own settings",
       [&] {
         const fs::path theirs = make_home(temp_.path()) / "velno.json";
         write_file(theirs, R"({"hotkey":"Ctrl+Alt+Space","theme":"dark"})");
         fs::create_symlink(theirs, file());
         return theirs;
       }},
      {"a link to a file not made yet",
       [&] {
         const fs::path theirs = make_home(temp_.path()) / "velno.json";
         fs::create_symlink(theirs, file());
         return theirs;
       }},
      {"a FIFO in the place of the file",
       [&] {
         EXPECT_EQ(::mkfifo(file().c_str(), 0600), 0);
         return file();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path());
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path theirs = c.plant();
    const Kept before = kept_state(theirs);
    // Recorded so the test can check that the save neither removes a link nor creates one.
    const bool linked = fs::is_symlink(file());

    // A save made with SaveCause::unasked refuses with the config reason and leaves the planted
    // thing, the link, the folder and the temporaries as they were.
    auto saved = save_settings(with([](Settings& s) { s.last_seen_review_version = 9; }), SaveCause::unasked);
    ASSERT_FALSE(saved);
    EXPECT_THAT(fmt_app_error(saved.error()),
                StartsWith("invalid configuration: settings file left as it is until a setting is changed: "));
    EXPECT_EQ(kept_state(theirs), before);
    EXPECT_EQ(fs::is_symlink(file()), linked);
    EXPECT_THAT(aside_names(config_dir()), ElementsAre());
    EXPECT_THAT(temporaries(), ElementsAre());
  }
}

TEST_F(SettingsFileTest, ANewerVersionsFileBehindALinkIsReadAndSavedThrough) {
  // Every version writes the whole record; a newer one adds members this one does not know.
  const fs::path home = make_home(temp_.path());
  fs::create_directories(config_dir());
  fs::permissions(config_dir(), fs::perms::owner_all);
  Settings theirs = with([](Settings& s) {
    s.hotkey = "Ctrl+Alt+Space";
    s.theme = Theme::dark;
  });
  std::string newer = settings_file_text(theirs);
  // Inserting before the last newline and brace makes the extra member end the object.
  newer.insert(newer.rfind("\n}"), ",\n  \"sound_on_start\": true");
  write_file(home / "velno.json", newer);
  fs::create_symlink(home / "velno.json", file());

  SettingsState state{load_settings()};
  EXPECT_EQ(*state.lock(), theirs);
  // A full record plus a member this version lacks is read through the link. The save writes the
  // new theme and keeps the extra member at the end.
  ASSERT_TRUE(change_theme(state, Theme::light));
  EXPECT_TRUE(fs::is_symlink(file()));
  std::string kept = settings_file_text(*state.lock());
  kept.insert(kept.rfind("\n}"), ",\n  \"sound_on_start\": true");
  EXPECT_EQ(read_file(home / "velno.json"), kept) << "the newer version's member stays";
  EXPECT_THAT(aside_names(config_dir()), ElementsAre());
}

// Another Velno of the person's (one per display) and a newer version share the file: a save
// writes only what its change changed and keeps the rest, the members this version does not
// know and the file's mode included.
TEST_F(SettingsFileTest, TwoVelnosOfOnePersonKeepEachOthersChangesAndWhatTheyDoNotKnow) {
  // Members this version lacks, placed after the known ones, among them a null, a fraction and a
  // whole number.
  const std::string unknown =
      ",\n  \"dictation_model\": \"small-es\",\n  \"beam\": 5,\n  \"temperature\": 0.5,\n  \"hints\": null";
  const auto with_unknown = [&](const Settings& s) {
    std::string text = settings_file_text(s);
    text.insert(text.rfind("\n}"), unknown);
    return text;
  };
  // Mode 0644, which the saves must keep.
  const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "through a link" : "a plain file");
    fs::remove_all(temp_.path());
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path place = linked ? make_home(temp_.path()) / "velno.json" : file();
    std::string newer = with_unknown(default_settings());
    newer.insert(newer.rfind("\n}"), ",\n  \"extras\": {\"a\": [1, -2, 0.25, \"x\"], \"b\": {}}");
    write_file(place, newer);
    fs::permissions(place, shared);
    if (linked) fs::create_symlink(place, file());

    // Two states load the same file. Each changes a different member and saves, so the second save
    // must merge its change into the file the first one wrote.
    SettingsState one{load_settings()};
    SettingsState two{load_settings()};
    ASSERT_TRUE(change_theme(one, Theme::dark));
    ASSERT_TRUE(change_and_save_settings(two, [](Settings& s) {
                  s.language = "en";
                  return true;
                }).saved);

    const std::string text = read_file(place);
    auto on_disk = json::parse(text);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(parse_settings(*on_disk).value(), with([](Settings& s) {
                s.theme = Theme::dark;
                s.language = "en";
              }))
        << "neither change undoes the other";
    const std::string both = with_unknown(with([](Settings& s) {
      s.theme = Theme::dark;
      s.language = "en";
    }));
    // both ends in a newline and a brace. With those two characters dropped, the file must start
    // with every known and unknown member in order; extras follows after them.
    EXPECT_THAT(text, StartsWith(both.substr(0, both.size() - 2))) << "the members it does not know, in their order";
    const json::Value* extras = on_disk->find("extras");
    ASSERT_NE(extras, nullptr) << text;
    ASSERT_NE(extras->find("a"), nullptr);
    // The nested array keeps its four values, including a negative number, a fraction and a text.
    ASSERT_EQ(extras->find("a")->children().size(), 4U);
    EXPECT_EQ(extras->find("a")->children()[1].is_negative(), true);
    EXPECT_EQ(extras->find("a")->children()[2].as_double(), 0.25);
    EXPECT_EQ(extras->find("a")->children()[3].text(), "x");
    EXPECT_EQ(fs::status(place).permissions() & fs::perms::all, shared) << "the file keeps its mode";
    EXPECT_EQ(fs::is_symlink(file()), linked);
    EXPECT_THAT(aside_names(config_dir()), ElementsAre());
    EXPECT_EQ(*one.lock(), with([](Settings& s) { s.theme = Theme::dark; })) << "each keeps its own record";
  }
}

TEST_F(SettingsFileTest, ASaveFromAFreshStartKeepsTheModeOfAPlainFileAndCreatesAPrivateOne) {
  fs::create_directories(config_dir());
  SettingsState state{load_settings()};
  // Load creates the file with mode 0600. After the test widens it to 0640, the save keeps 0640.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file(), shared);
  ASSERT_TRUE(change_theme(state, Theme::dark));
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, shared);
  EXPECT_EQ(read_file(file()), settings_file_text(*state.lock()));
}

// A drive that holds the person's settings is away (unmounted): the link's folder is there and
// empty, and what was read there before is not gone for that.
TEST_F(SettingsFileTest, ALinkWhoseFileIsAwayWithItsDriveStaysAndItsFileIsReadOnceItIsBack) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOtherUser = 65534;
  const std::string theirs = R"({"hotkey":"Ctrl+Alt+Space","theme":"dark"})";
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path& drive)> away;
    std::function<void(const fs::path& drive)> back;
    bool stays_away;  // else the save makes the file anew
  };
  // The link's target is removed, and in the root row its folder is also handed to another user.
  // Where the folder is then empty, the save does not create the file and fails with the not-found
  // text; where another file stays beside it, the save writes the file anew.
  const Case cases[] = {
      {"a mount point of the person's own", false, [](const fs::path& drive) { fs::remove(drive / "velno.json"); },
       [](const fs::path&) {}, true},
      {"a mount point of another user's (root's)", true,
       [&](const fs::path& drive) {
         fs::remove(drive / "velno.json");
         ASSERT_EQ(::chown(drive.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
       },
       [&](const fs::path& drive) { ASSERT_EQ(::chown(drive.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0); }, true},
      // Not a drive away: the person removed the file from a folder that holds others.
      {"a file removed beside others", false,
       [](const fs::path& drive) {
         fs::remove(drive / "velno.json");
         write_file(drive / "notas.txt", "pan");
       },
       [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that need root are skipped when the test runs without it.
    if (c.needs_root && !root) continue;  // only root can give a folder to another user
    fs::remove_all(temp_.path());
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path drive = temp_.path() / "usb";
    fs::create_directories(drive);
    fs::permissions(drive, fs::perms::owner_all);
    write_file(drive / "velno.json", theirs);
    fs::create_symlink(drive / "velno.json", file());
    const Settings read = load_settings();
    ASSERT_EQ(read.theme, Theme::dark);
    SettingsState state{read};

    c.away(drive);
    const auto changed = change_theme(state, Theme::light);
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), drive / "velno.json") << "the link is kept";
    EXPECT_THAT(aside_names(config_dir()), ElementsAre());
    if (!c.stays_away) {
      ASSERT_TRUE(changed);
      EXPECT_EQ(read_file(drive / "velno.json"), settings_file_text(*state.lock()));
      continue;
    }
    ASSERT_FALSE(changed);
    EXPECT_EQ(fmt_app_error(changed.error()), "I/O error: No such file or directory (os error 2)")
        << "the page's notice tells the folder is not there";
    EXPECT_EQ(state.lock()->theme, Theme::dark) << "a failed save changes nothing";
    EXPECT_TRUE(fs::is_empty(drive)) << "nothing is written where the drive mounts";

    c.back(drive);
    write_file(drive / "velno.json", theirs);
    // With the person's text written back, load reads through the kept link again.
    EXPECT_EQ(load_settings(), read) << "the next start with the drive back reads it";
  }
}

// A tmpfs keeps an access ACL of any length (a disk's file system may not): past 4,096 bytes
// it is still read whole, and its last entry counts.
TEST_F(SettingsFileTest, AFolderWithALongAccessAclIsJudgedByAllOfIt) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
  struct Case {
    const char* name;
    bool last_writes;  // the last named user may write
    Theme want;
  };
  const Case cases[] = {{"every named user only reads", false, Theme::dark},
                        {"the last named user may write", true, Theme::system}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path());
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    // The process id in the name keeps concurrent runs apart.
    const fs::path folder = shm / ("velno-long-acl-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Removes the folder when the row's scope ends, also when an ASSERT returns early.
    struct Remove {
      fs::path path;
      ~Remove() { fs::remove_all(path); }
    } remove{folder};
    std::string bytes;
    // Appends count bytes of value, lowest first; for example, put(0x0102, 2) appends 0x02 and
    // then 0x01.
    const auto put = [&](std::uint32_t value, int count) {
      for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
    };
    // Each entry is 8 bytes: two fields of 2 bytes and one of 4.
    const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
      put(tag, 2);
      put(perm, 2);
      put(id, 4);
    };
    constexpr std::uint32_t kNoId = 0xFFFFFFFF;
    put(2, 4);
    entry(0x01, 7, kNoId);
    // A 4-byte header and 524 entries of 8 bytes make 4,196 bytes, past the 4,096 checked below:
    // one entry before the named ones, 520 named ones, and three after. The named entries all get
    // the same permission value, except the last one when last_writes is set.
    constexpr std::uint32_t kNamed = 520;
    for (std::uint32_t i = 0; i < kNamed; ++i) entry(0x02, (c.last_writes && i + 1 == kNamed) ? 7 : 5, 20000 + i);
    entry(0x04, 5, kNoId);
    entry(0x10, 7, kNoId);
    entry(0x20, 5, kNoId);
    ASSERT_GT(bytes.size(), 4096U);
    // A /dev/shm that rejects the attribute skips the test.
    if (::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
      GTEST_SKIP() << "this /dev/shm keeps no such ACL: " << std::strerror(errno);
    }
    write_file(folder / "velno.json", R"({"theme":"dark"})");
    fs::create_symlink(folder / "velno.json", file());
    testing::LogCapture capture;
    // When only the last entry lets someone write, load refuses the link and falls back to the
    // system theme, with the warning checked below.
    EXPECT_EQ(load_settings().theme, c.want);
    if (c.last_writes) {
      EXPECT_THAT(capture.lines(), ElementsAre(HasSubstr("a folder on its way can be written by others")));
    }
  }
}

TEST_F(SettingsFileTest, ASaveLooksAgainAtALinkChangedSinceItsFileWasRead) {
  const std::string theirs = R"({"hotkey":"Ctrl+Alt+Space","theme":"dark"})";
  const std::string notes_text = R"({"title":"Compra","items":["pan"]})";
  struct Case {
    const char* name;
    bool during_the_save;  // else between the start's read and the change
    std::function<void(const fs::path& settings, const fs::path& notes)> change;
  };
  // Rows change the link or its file either before the save, or from the hook that
  // save_settings_with calls during it. In each row the save must not write through: it writes a
  // plain file with the new record, sets the link aside and leaves the notes untouched.
  const Case cases[] = {
      {"the link re-pointed after the start", false,
       [&](const fs::path&, const fs::path& notes) {
         fs::remove(file());
         fs::create_symlink(notes, file());
       }},
      {"the link re-pointed between the look and the replace", true,
       [&](const fs::path&, const fs::path& notes) {
         fs::remove(file());
         fs::create_symlink(notes, file());
       }},
      {"the file it leads to replaced between the look and the replace", true,
       [&](const fs::path& settings, const fs::path& notes) {
         // Renaming a copy of the notes over velno.json makes that path a different file holding
         // the notes' text.
         const fs::path swap = settings.parent_path() / "swap";
         fs::copy_file(notes, swap);
         fs::rename(swap, settings);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_.path());
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path home = make_home(temp_.path());
    const fs::path settings = home / "velno.json";
    const fs::path notes = home / "notes.json";
    write_file(settings, theirs);
    write_file(notes, notes_text);
    fs::create_symlink(settings, file());

    SettingsState state{load_settings()};
    ASSERT_EQ(state.lock()->theme, Theme::dark);
    Settings light = *state.lock();
    light.theme = Theme::light;
    if (c.during_the_save) {
      bool changed = false;
      ASSERT_TRUE(save_settings_with(light, SaveCause::person_change, [&] {
        // std::exchange lets the change run only on the hook's first call.
        if (!std::exchange(changed, true)) c.change(settings, notes);
      }));
    } else {
      c.change(settings, notes);
      ASSERT_TRUE(change_theme(state, Theme::light));
    }
    EXPECT_EQ(read_file(notes), notes_text) << "the file the link now leads to is not written over";
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(file()), settings_file_text(light));
    EXPECT_EQ(set_aside(config_dir()).size(), 1U);
    for (const auto& entry : fs::directory_iterator{home}) {
      EXPECT_NE(entry.path().extension(), ".tmp") << "the save's temporary is gone";
    }
  }
}

TEST_F(SettingsFileTest, ALinkIntoAFolderNotThereStaysAndItsFileIsReadOnceTheFolderIsBack) {
  fs::create_directories(config_dir());
  fs::permissions(config_dir(), fs::perms::owner_all);
  const fs::path drive = temp_.path() / "drive";  // not mounted now
  const fs::path real = drive / "dotfiles" / "velno" / "settings.json";
  // The link leads into folders that do not exist. Load warns and uses the defaults, and the save
  // fails with the system's not-found text, keeps the link and creates nothing.
  fs::create_symlink(real, file());

  testing::LogCapture capture;
  SettingsState state{load_settings()};
  EXPECT_EQ(*state.lock(), default_settings());
  const auto changed = change_theme(state, Theme::dark);
  ASSERT_FALSE(changed);
  EXPECT_EQ(fmt_app_error(changed.error()), "I/O error: No such file or directory (os error 2)")
      << "told as a failed save is (the page's notice reads the number)";
  EXPECT_EQ(*state.lock(), default_settings()) << "a failed save changes nothing";
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), real) << "the link is kept";
  EXPECT_THAT(set_aside(config_dir()), ElementsAre());
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_THAT(capture.lines(), ElementsAre(StartsWith("WARN velno_lib::settings: settings file unreadable; using "
                                                      "defaults error=I/O error: No such file or directory")));

  // The drive is back: the next start reads the person's file through the link.
  fs::create_directories(real.parent_path());
  // Owner-only, so the restored folder is one the link can be trusted through.
  fs::permissions(real.parent_path(), fs::perms::owner_all);
  write_file(real, R"({"theme":"dark","hotkey":"Alt+KeyD"})");
  EXPECT_EQ(load_settings(), with([](Settings& s) {
              s.theme = Theme::dark;
              s.hotkey = "Alt+KeyD";
            }));
  SettingsState again{load_settings()};
  ASSERT_TRUE(change_theme(again, Theme::light));
  EXPECT_EQ(read_file(real), settings_file_text(*again.lock()));
  EXPECT_TRUE(fs::is_symlink(file()));
}

#endif

#ifndef _WIN32
TEST_F(SettingsFileTest, ALinkTheFoldersOwnerDidNotMakeIsRefusedAndKeptAside) {
  const bool root = ::geteuid() == 0;
  constexpr uid_t kOtherUser = 65534;
  const gid_t kSameGroup = static_cast<gid_t>(-1);  // chown's "leave the group"
  constexpr gid_t kOtherGroup = 65534;
  const std::string theirs = R"({"hotkey":"Ctrl+Alt+Space","theme":"dark"})";
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> plant;  // after the link to `target` is made
    std::string why;
    bool needs_root;
  };
  // Each row makes one thing on the link's way untrusted: a folder others can write, a link or
  // file of another user, or a folder of another user. Load refuses with the row's reason, and the
  // first save sets the link aside and writes a plain file, leaving the target's text as it was.
  const Case cases[] = {
      {"the settings folder can be written by others",
       [&](const fs::path&) { fs::permissions(config_dir(), fs::perms::others_write, fs::perm_options::add); },
       "a folder on its way can be written by others", false},
      {"the settings folder can be written by a group of others",
       [&](const fs::path&) {
         fs::permissions(config_dir(), fs::perms::group_write, fs::perm_options::add);
         // Giving the folder to another group needs root, as the row's flag says.
         ASSERT_EQ(::chown(config_dir().c_str(), static_cast<uid_t>(-1), kOtherGroup), 0);
       },
       "a folder on its way can be written by others", true},
      {"the file lies in a folder others can write",
       [&](const fs::path& target) {
         fs::permissions(target.parent_path(), fs::perms::others_write, fs::perm_options::add);
       },
       "a folder on its way can be written by others", false},
      {"the link was made by another user",
       [&](const fs::path&) { ASSERT_EQ(::lchown(file().c_str(), kOtherUser, kSameGroup), 0); },
       "it was made by another user", true},
      {"the file belongs to another user",
       [&](const fs::path& target) { ASSERT_EQ(::chown(target.c_str(), kOtherUser, kSameGroup), 0); },
       "it leads to a file of another user", true},
      {"the file's folder belongs to another user",
       [&](const fs::path& target) { ASSERT_EQ(::chown(target.parent_path().c_str(), kOtherUser, kSameGroup), 0); },
       "a folder on its way belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;  // only root can give a file to another user
    fs::remove_all(temp_.path() / "roaming");
    fs::remove_all(temp_.path() / "elsewhere");
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path target = temp_.path() / "elsewhere" / "settings.json";
    fs::create_directories(target.parent_path());
    fs::permissions(target.parent_path(), fs::perms::owner_all);
    write_file(target, theirs);
    fs::create_symlink(target, file());
    c.plant(target);

    testing::LogCapture capture;
    SettingsState state{load_settings()};
    EXPECT_EQ(*state.lock(), default_settings());
    ASSERT_TRUE(change_theme(state, Theme::light));
    EXPECT_EQ(read_file(target), theirs) << "nothing is written where the link leads";
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(file()), settings_file_text(*state.lock()));
    const auto aside = set_aside(config_dir());
    ASSERT_EQ(aside.size(), 1U);
    const fs::path moved = config_dir() / aside[0].first;
    EXPECT_TRUE(fs::is_symlink(moved)) << "the link itself is kept, under its new name";
    EXPECT_EQ(fs::read_symlink(moved), target);
    const std::string refusal = "invalid configuration: refusing a symbolic link: " + c.why;
    EXPECT_THAT(capture.lines(),
                ElementsAre("WARN velno_lib::settings: settings file unreadable; using defaults error=" + refusal,
                            "WARN velno_lib::settings: unreadable settings file moved aside path=" + moved.string() +
                                " error=" + refusal));
  }
}
#endif

// The theme read before the windows open

TEST_F(SettingsFileTest, StoredThemeReadsTheFileQuietlyAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    Theme want;
  };
  // stored_theme answers the theme alone. It gives system when the member is absent, when the file
  // is unreadable and when there is no file, logs nothing, and never creates the file.
  const Case cases[] = {
      {"dark", R"({"theme":"dark"})", Theme::dark},
      {"light", R"({"theme":"light","hotkey":"Alt+KeyD"})", Theme::light},
      {"system", R"({"theme":"system"})", Theme::system},
      {"no theme key", R"({"hotkey":"Alt+KeyD"})", Theme::system},
      {"unreadable", R"({"theme":"blue"})", Theme::system},
      {"no file", std::nullopt, Theme::system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_dir());
    if (c.bytes) {
      fs::create_directories(config_dir());
      write_file(file(), *c.bytes);
    }
    testing::LogCapture capture;
    EXPECT_EQ(stored_theme(), c.want);
    EXPECT_EQ(capture.lines(), Strings{});
    EXPECT_EQ(fs::exists(file()), c.bytes.has_value()) << "a missing file is load_settings' to create";
  }
}

}  // namespace
}  // namespace velno
