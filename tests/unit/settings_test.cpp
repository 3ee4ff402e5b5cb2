#include "settings.hpp"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

Settings with(std::function<void(Settings&)> change) {
  Settings s = default_settings();
  change(s);
  return s;
}

// ---------------------------------------------------------------------------------------
// Forms

TEST(SettingsForms, DefaultFileBytes) { EXPECT_EQ(settings_file_text(default_settings()), kDefaultFile); }

TEST(SettingsForms, CompactAnswerOfEveryFieldSet) {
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
  EXPECT_EQ(settings_to_json(s),
            R"j({"version":4294967295,"hotkey":"Ctrl+Shift+KeyD","input_device":"Micrófono \"USB\"\t(2)",)j"
            R"("language":"","autostart":true,"theme":"dark","delete_audio_after_send":true,)"
            R"("audio_retention_days":0,"api_base":"http://127.0.0.1:8080\\v1","last_seen_review_version":9})");
  EXPECT_EQ(parse_settings(settings_file_text(s)).value(), s) << "the file form reads back";
  EXPECT_EQ(parse_settings(settings_to_json(s)).value(), s) << "the answer form reads back";
}

TEST(SettingsForms, ThemeTexts) {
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
    EXPECT_EQ(settings.error().kind(), ErrorKind::serialization);
    EXPECT_THAT(fmt_app_error(settings.error()), HasSubstr(c.error_has));
  }
}

TEST(SettingsRead, ErrorsNeverQuoteTheFilesTexts) {
  auto settings = parse_settings(R"({"hotkey":"Alt+KeyD","theme":"secret-theme"})");
  ASSERT_FALSE(settings);
  EXPECT_THAT(fmt_app_error(settings.error()), Not(HasSubstr("secret-theme")));
}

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
  SmallFileLimit() : old_handler_{std::signal(SIGXFSZ, SIG_IGN)} {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
  }
  SmallFileLimit(const SmallFileLimit&) = delete;
  SmallFileLimit& operator=(const SmallFileLimit&) = delete;

 private:
  void (*old_handler_)(int);
  rlimit old_limit_{};
};
#endif

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.roaming = temp_.path() / "roaming";
    install_known_folders(folders_);
  }
  void TearDown() override { install_known_folders(xdg_); }

  fs::path config_dir() const { return temp_.path() / "roaming" / "Velno" / "config"; }
  fs::path file() const { return config_dir() / "settings.json"; }
  // The temporaries of saves: "settings.json.<random>.tmp".
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator{config_dir()}) {
      if (entry.path().extension() == ".tmp") found.push_back(entry.path());
    }
    return found;
  }

  testing::TempFolder temp_;
  testing::FakeKnownFolders folders_;
  platform::XdgKnownFolders xdg_;
};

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
  EXPECT_THAT(temporaries(), ElementsAre(leftover));
}

TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileIntactAndNoTemporary) {
#ifdef _WIN32
  GTEST_SKIP() << "a file size limit is a POSIX resource limit";
#else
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

TEST_F(SettingsFileTest, AFailedRenameLeavesTheTargetAsItWasAndNoTemporary) {
  fs::create_directories(file() / "occupied");  // a non-empty folder cannot be renamed over
  auto saved = save_settings(default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::io);
  EXPECT_TRUE(fs::is_directory(file() / "occupied"));
  EXPECT_THAT(temporaries(), ElementsAre());
}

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
  auto unchanged = change_and_save_settings(state, [](Settings&) { return false; });
  EXPECT_FALSE(unchanged.poisoned);
  EXPECT_TRUE(unchanged.saved);
  EXPECT_FALSE(fs::exists(file()));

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
  auto read = parse_settings(R"({"hotkey":"Alt+KeyD","legacy_provider":"groq"})");
  ASSERT_TRUE(read);
  ASSERT_TRUE(save_settings(*read));
  EXPECT_THAT(read_file(file()), Not(HasSubstr("legacy_provider")));
  EXPECT_THAT(read_file(file()), HasSubstr("\"hotkey\": \"Alt+KeyD\""));
}

// ---------------------------------------------------------------------------------------
// Loading at start-up

TEST_F(SettingsFileTest, LoadCreatesAMissingFileWithDefaults) {
  testing::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_EQ(read_file(file()), kDefaultFile);
  EXPECT_EQ(capture.lines(), Strings{"INFO velno_lib::settings: no settings file; creating with defaults"});
}

TEST_F(SettingsFileTest, LoadReadsTheFileAndDoesNotRewriteIt) {
  fs::create_directories(config_dir());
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
  fs::create_directories(file());
  testing::LogCapture capture;
  EXPECT_EQ(load_settings(), default_settings());
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(capture.lines(), Strings{"WARN velno_lib::settings: settings file unreadable; using defaults "
                                     "error=I/O error: Is a directory (os error 21)"});
}

TEST_F(SettingsFileTest, LoadWithoutASettingsFolderWritesNothing) {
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

// The theme read before the windows open

TEST_F(SettingsFileTest, StoredThemeReadsTheFileQuietlyAndWritesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    Theme want;
  };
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
