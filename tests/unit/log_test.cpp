#include "log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/paths.hpp"
#include "fakes/log_capture.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::HasSubstr;

SystemTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, microseconds us = microseconds{0}) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + us;
}

std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogFilter, EnvValues) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    Level level;
    const char* target;
    bool passes;
  };
  const Case cases[] = {
      {"unset: debug of our own targets", std::nullopt, Level::debug, "velno_lib::commands", true},
      {"unset: debug of others dropped", std::nullopt, Level::debug, "curl", false},
      {"unset: info of others passes", std::nullopt, Level::info, "httplib", true},
      {"unset: trace of our own dropped", std::nullopt, Level::trace, "velno_lib", false},
      {"warn: info dropped", "warn", Level::info, "velno_lib", false},
      {"warn: warn passes", "warn", Level::warn, "velno_lib", true},
      {"warn: error passes", "warn", Level::error, "other", true},
      {"target only: others dropped", "velno=debug", Level::warn, "curl", false},
      {"target only: prefix covers modules", "velno=debug", Level::debug, "velno_lib::audio::session", true},
      {"longest target decides", "velno=warn,velno_lib::api=trace", Level::trace, "velno_lib::api::client", true},
      {"longest target decides the other way", "velno=trace,velno_lib::api=warn", Level::info, "velno_lib::api", false},
      {"level alone covers the rest", "velno_lib=off,debug", Level::debug, "other", true},
      {"off silences a target", "velno_lib=off,debug", Level::warn, "velno_lib::hotkey", false},
      {"numbers stand for levels", "2", Level::warn, "x", true},
      {"number 2 is warn", "2", Level::info, "x", false},
      {"number 0 is off", "0", Level::error, "x", false},
      {"case-insensitive names", "WARN", Level::warn, "x", true},
      {"empty pieces ignored", ",,warn,,", Level::warn, "x", true},
      {"a bad level rejects the whole value", "warn,velno=loud", Level::debug, "velno_lib", true},
      {"rejected value falls back to the default", "warn,velno=loud", Level::debug, "curl", false},
      {"a bare word is not a directive", "velno_lib", Level::debug, "velno_lib", true},
      {"number out of range rejects", "6", Level::debug, "velno_lib", true},
      {"empty target rejects", "=debug", Level::info, "x", true},
      {"empty value passes nothing", "", Level::error, "velno_lib", false},
      {"only commas pass nothing", ",,", Level::error, "velno_lib", false},
      {"not UTF-8 gives the default", std::string{"warn\xff"}, Level::debug, "velno_lib", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Filter::from_env(c.env).enabled(c.level, c.target), c.passes);
  }
}

TEST(LogLine, FileAndConsoleForms) {
  const Field fields[] = {text("version", "0.0.2"), value("local_offset", "+01:00:00")};
  const Event event{Level::info, "velno_lib", "Velno starting up", fields, utc(2026, 3, 1, 9, 15, 2, 123456us)};
  EXPECT_EQ(
      format_line(event, true, false),
      "2026-03-01T09:15:02.123456Z  INFO velno_lib: Velno starting up version=\"0.0.2\" local_offset=+01:00:00\n");
  EXPECT_EQ(format_line(event, false, true),
            "\x1b[2m2026-03-01T09:15:02.123456Z\x1b[0m \x1b[32m INFO\x1b[0m Velno starting up "
            "\x1b[3mversion\x1b[0m\x1b[2m=\x1b[0m\"0.0.2\" \x1b[3mlocal_offset\x1b[0m\x1b[2m=\x1b[0m+01:00:00\n");
}

TEST(LogLine, LevelsAreRightAlignedAndTimeCanBeUnknown) {
  struct Case {
    Level level;
    const char* text;
  };
  for (const auto& c : {Case{Level::trace, "TRACE"}, Case{Level::debug, "DEBUG"}, Case{Level::info, " INFO"},
                        Case{Level::warn, " WARN"}, Case{Level::error, "ERROR"}}) {
    const Event event{c.level, "t", "m", {}, std::nullopt};
    EXPECT_EQ(format_line(event, true, false), std::string{"<unknown time> "} + c.text + " t: m\n");
  }
}

TEST(LogLine, EscapesEveryControlCharacter) {
  const Field fields[] = {text("path", "C:\\a \"b\"\n\x1b"), value("error", "bad\x07thing\x7f")};
  const Event event{Level::warn, "velno_lib::audio::storage", "line1\nline2\ttab\x08\x0c\xC2\x85 ñ", fields,
                    utc(2026, 1, 2, 3, 4, 5)};
  EXPECT_EQ(format_line(event, true, false),
            "2026-01-02T03:04:05.000000Z  WARN velno_lib::audio::storage: line1\\nline2\\ttab\\x08\\x0c\\u{85} ñ "
            "path=\"C:\\\\a \\\"b\\\"\\n\\u{1b}\" error=bad\\x07thing\\x7f\n");
}

// A value from a page (an id, a file name) must never end the line and start a forged one.
TEST(LogLine, OneEventIsAlwaysOneLine) {
  using namespace std::string_literals;
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"a\n2026-01-01T00:00:00.000000Z ERROR velno: forged"s, "a\\n2026-01-01T00:00:00.000000Z ERROR velno: forged"},
      {"a\rb"s, "a\\rb"},
      {"a\0b"s, "a\\0b"},
      {"a\r\nb"s, "a\\r\\nb"},
      {"\x01\x1f\x0b"s, "\\x01\\x1f\\x0b"},
  };
  for (const auto& c : cases) {
    const Field fields[] = {value("uuid", c.raw)};
    const Event event{Level::info, "t", c.raw, fields, std::nullopt};
    for (const bool colour : {false, true}) {
      const std::string line = format_line(event, true, colour);
      EXPECT_EQ(line.find_first_of("\r\n"s), line.size() - 1) << c.written;
      EXPECT_EQ(line.find('\0'), std::string::npos) << c.written;
      if (!colour) {
        EXPECT_EQ(line, "<unknown time>  INFO t: " + c.written + " uuid=" + c.written + "\n");
      }
    }
  }
}

TEST(LogQueue, DropsNewLinesWhenFull) {
  LineQueue queue{2};
  EXPECT_TRUE(queue.try_push("a"));
  EXPECT_TRUE(queue.try_push("b"));
  EXPECT_FALSE(queue.try_push("c"));
  EXPECT_EQ(queue.dropped(), 1U);
  EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(queue.wait_idle(milliseconds{0})) << "taken but not yet written";
  queue.mark_written();
  EXPECT_TRUE(queue.wait_idle(milliseconds{0}));
  EXPECT_TRUE(queue.try_push("d"));
}

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velno-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(LogFolderTest, DailyFileRollsOverAtUtcMidnightAndAppends) {
  std::ofstream{dir_ / "velno.2026-03-01", std::ios::binary} << "earlier run\n";
  {
    DailyFile file{dir_};
    ASSERT_TRUE(file.open(utc(2026, 3, 1, 23, 59, 58)));
    file.write("before\n", utc(2026, 3, 1, 23, 59, 59, 999999us));
    file.write("after\n", utc(2026, 3, 2, 0, 0, 0));
    file.write("next\n", utc(2026, 3, 2, 12, 0, 0));
    EXPECT_EQ(file.current_path(), dir_ / "velno.2026-03-02");
  }
  EXPECT_EQ(read_file(dir_ / "velno.2026-03-01"), "earlier run\nbefore\n");
  EXPECT_EQ(read_file(dir_ / "velno.2026-03-02"), "after\nnext\n");
}

TEST_F(LogFolderTest, DailyFileOpenFailureIsIo) {
  fs::create_directories(dir_ / "velno.2026-03-01");  // a folder where the file should be
  DailyFile file{dir_};
  auto opened = file.open(utc(2026, 3, 1, 10, 0, 0));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ErrorKind::io);
}

TEST(LogCaptureHelper, RecordsEventsWithoutTime) {
  testing::LogCapture capture;
  warn("velno_lib::commands", "failed to sync autostart state",
       {error(AppError::io_text("denied")), value("enabled", true)});
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "WARN velno_lib::commands: failed to sync autostart state error=I/O error: denied "
                                 "enabled=true"}));
}

// ---------------------------------------------------------------------------------------
// The installed pipeline is process-wide and installed once, so each scenario runs in a
// child process (re-executed, not forked, so the parent's threads do not matter).

class LogInstallTest : public LogFolderTest {
 protected:
  // The child re-runs the test from the start in a new process: it must find the parent's
  // folder, so the folder travels in the environment.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* inherited = std::getenv("VELNO_LOG_TEST_DIR")) {
      dir_ = inherited;
      return;
    }
    LogFolderTest::SetUp();
    ::setenv("VELNO_LOG_TEST_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELNO_LOG_TEST_DIR");
    LogFolderTest::TearDown();
  }
  // The scenarios place the folder through the environment, on every platform.
  static void place_folders_by_environment() {
    static const platform::XdgKnownFolders xdg;
    install_known_folders(xdg);
  }
  // Runs in the child: sets the environment, installs, logs, flushes.
  void run_scenario(const char* velno_log) {
    place_folders_by_environment();
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    if (velno_log) {
      ::setenv("VELNO_LOG", velno_log, 1);
    } else {
      ::unsetenv("VELNO_LOG");
    }
    auto installed = init_logging(Options{.console = Console::none});
    if (!installed) std::_Exit(3);
    log_starting_up(LocalOffset{3600});
    debug("velno_lib::commands", "debug line");
    debug("curl", "library debug");
    info("curl", "library info");
    warn("velno_lib::hotkey", "warn line", {text("shortcut", "Ctrl+Space")});
    auto again = init_logging(Options{.console = Console::none});
    if (again || fmt_app_error(again.error()).find("unexpected: initializing logging failed") != 0) std::_Exit(4);
    flush();
    std::_Exit(0);
  }
  std::string log_text() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir_ / "Velno" / "logs")) all += read_file(entry.path());
    // Drop the time stamps: "YYYY-MM-DDTHH:MM:SS.ffffffZ " is 28 characters.
    std::string out;
    std::istringstream in{all};
    for (std::string line; std::getline(in, line);) out += line.substr(28) + "\n";
    return out;
  }
};

TEST_F(LogInstallTest, DefaultFilterWritesTheFirstLineAndOwnDebug) {
  EXPECT_EXIT(run_scenario(nullptr), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(log_text(), " INFO velno_lib: Velno starting up version=\"" VELNO_VERSION
                        "\" local_offset=+01:00:00\n"
                        "DEBUG velno_lib::commands: debug line\n"
                        " INFO curl: library info\n"
                        " WARN velno_lib::hotkey: warn line shortcut=\"Ctrl+Space\"\n");
}

TEST_F(LogInstallTest, WarnFilterDropsTheFirstLine) {
  EXPECT_EXIT(run_scenario("warn"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(log_text(), " WARN velno_lib::hotkey: warn line shortcut=\"Ctrl+Space\"\n");
}

TEST_F(LogInstallTest, EmptyFilterStillCreatesTheDayFile) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no empty environment variable: setting one to \"\" removes it";
#endif
  EXPECT_EXIT(run_scenario(""), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(fs::is_empty(dir_ / "Velno" / "logs"));
}

TEST_F(LogInstallTest, FirstFileThatCannotBeOpenedEndsTheProcess) {
  const auto today = local_date_at(system_clock::now(), LocalOffset{0}).value();
  fs::create_directories(dir_ / "Velno" / "logs" / ("velno." + today));
  EXPECT_EXIT(run_scenario(nullptr), ::testing::ExitedWithCode(EXIT_FAILURE),
              "initializing rolling file appender failed: I/O error: Is a directory");
}

TEST_F(LogInstallTest, UnresolvableOrUncreatableFolder) {
  const auto scenario = [&](const char* data_home, const char* home, int code_on_expected_error) {
    place_folders_by_environment();
    if (data_home) {
      ::setenv("XDG_DATA_HOME", data_home, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
    auto installed = init_logging(Options{.console = Console::none});
    if (installed) std::_Exit(1);
    std::fprintf(stderr, "%s\n", fmt_app_error(installed.error()).c_str());
    std::_Exit(code_on_expected_error);
  };
  EXPECT_EXIT(scenario(nullptr, nullptr, 0), ::testing::ExitedWithCode(0),
              "invalid configuration: unable to resolve %APPDATA% or home directory");
  std::ofstream{dir_ / "file"} << "x";
  const std::string under_file = (dir_ / "file").string();
  EXPECT_EXIT(scenario(under_file.c_str(), nullptr, 0), ::testing::ExitedWithCode(0), "I/O error: ");
}

}  // namespace
}  // namespace velno::log
