#include "platform/linux/xdg_autostart.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "fakes/app_fixture.hpp"
#include "fakes/fake_known_folders.hpp"
#include "fakes/scoped_env.hpp"
#include "fakes/temp_folder.hpp"
#include "lib.hpp"
#include "platform/linux/xdg_known_folders.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::write_file;

// Reads an Exec value back the way desktop launchers do: the string escapes of the value,
// then the quoting of each argument, then "%%" to "%". Only what our writer produces.
std::vector<std::string> decode_exec(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped.push_back(value[i]);
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': unescaped.push_back(' '); break;
      case 'n': unescaped.push_back('\n'); break;
      case 't': unescaped.push_back('\t'); break;
      case 'r': unescaped.push_back('\r'); break;
      case '\\': unescaped.push_back('\\'); break;
      default: unescaped += {'\\', next};  // not a string escape: left for the quoting rules
    }
  }
  std::vector<std::string> args;
  std::string current;
  bool in_quotes = false;
  bool has_arg = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (in_quotes) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current.push_back(unescaped[++i]);
      } else if (c == '"') {
        in_quotes = false;
      } else {
        current.push_back(c);
      }
    } else if (c == '"') {
      in_quotes = has_arg = true;
    } else if (c == ' ') {
      if (has_arg) args.push_back(current);
      current.clear();
      has_arg = false;
    } else {
      current.push_back(c);
      has_arg = true;
    }
  }
  if (has_arg) args.push_back(current);
  for (auto& arg : args) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
      out.push_back(arg[i]);
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
    }
    arg = out;
  }
  return args;
}

std::string exec_value(const std::string& entry) {
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  const auto start = at + 6;
  return entry.substr(start, entry.find('\n', start) - start);
}

// desktop-file-validate's verdict: empty when the file is a valid desktop entry.
std::string validate(const fs::path& file) {
  const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run desktop-file-validate";
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  if (status != 0 && output.empty()) output = "desktop-file-validate failed with status " + std::to_string(status);
  return output;
}

TEST(AutostartEntry, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    const char* name;
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"plain path", "/usr/bin/velno", "/usr/bin/velno --minimized"},
      {"blank", "/opt/my apps/velno", "\"/opt/my apps/velno\" --minimized"},
      {"accents stay UTF-8", "/home/josé/Aplicaciones/velno", "/home/josé/Aplicaciones/velno --minimized"},
      {"dollar, backtick, quote", "/opt/a$b`c\"d/velno", "\"/opt/a\\\\$b\\\\`c\\\\\"d/velno\" --minimized"},
      {"backslash", "/opt/a\\b/velno", "\"/opt/a\\\\\\\\b/velno\" --minimized"},
      {"percent", "/opt/100%/velno", "/opt/100%%/velno --minimized"},
      {"percent inside quotes", "/opt/100% sure/velno", "\"/opt/100%% sure/velno\" --minimized"},
      {"shell characters", "/opt/a;b&c|d(e)*?#~<>'/velno", "\"/opt/a;b&c|d(e)*?#~<>'/velno\" --minimized"},
      {"tab and line feed", "/opt/a\tb\nc/velno", "\"/opt/a\\tb\\nc/velno\" --minimized"},
  };
  testing::TempFolder temp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = autostart_entry_text(c.path, "--minimized");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(exec_value(*entry), c.exec);
    EXPECT_EQ(decode_exec(exec_value(*entry)), (std::vector<std::string>{c.path, "--minimized"}));
    const fs::path file = temp.path() / "entry.desktop";
    write_file(file, *entry);
    EXPECT_EQ(validate(file), "");
  }
}

TEST(AutostartEntry, RefusesPathsADesktopEntryCannotHold) {
  auto not_utf8 = autostart_entry_text("/opt/\xE9/velno", "--minimized");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "executable path not valid UTF-8");
  auto control = autostart_entry_text("/opt/a\x01/velno", "--minimized");
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error(), "executable path holds a control character");
}

TEST(AutostartEntry, WholeEntry) {
  EXPECT_EQ(autostart_entry_text("/usr/bin/velno", "--minimized").value(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velno\n"
            "Exec=/usr/bin/velno --minimized\n"
            "Terminal=false\n");
}

TEST(AutostartEntry, ExecutableOfAReplacedFileIsItsPath) {
  struct Case {
    const char* target;
    const char* executable;
  };
  const Case cases[] = {
      {"/usr/bin/velno", "/usr/bin/velno"},
      {"/usr/bin/velno (deleted)", "/usr/bin/velno"},
      {"/opt/my apps/velno (deleted)", "/opt/my apps/velno"},
      {"/opt/velno (deleted)/velno", "/opt/velno (deleted)/velno"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(executable_from_proc_link(c.target), fs::path{c.executable}) << c.target;
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", (temp_.path() / "config").c_str()).set("HOME", (temp_.path() / "home").c_str());
  }
  fs::path entry() const { return temp_.path() / "config" / "autostart" / "com.velno.app.desktop"; }

  testing::TempFolder temp_;
  testing::ScopedEnv env_;
  XdgAutostart autostart_{"--minimized"};
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryForTheRunningExecutable) {
  EXPECT_EQ(autostart_.is_enabled(), false);
  ASSERT_TRUE(autostart_.enable());
  EXPECT_EQ(autostart_.is_enabled(), true);

  const std::string text = read_file(entry());
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(text, autostart_entry_text(self, "--minimized").value());
  EXPECT_EQ(decode_exec(exec_value(text)), (std::vector<std::string>{self.string(), "--minimized"}));
  EXPECT_EQ(validate(entry()), "");
  std::vector<fs::path> in_folder{fs::directory_iterator{entry().parent_path()}, fs::directory_iterator{}};
  EXPECT_EQ(in_folder, std::vector<fs::path>{entry()}) << "no temporary is left";
  for (const fs::path& dir : {temp_.path() / "config", entry().parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U) << dir;
  }

  ASSERT_TRUE(autostart_.enable()) << "enabling again rewrites the entry";
  EXPECT_EQ(read_file(entry()), text);
}

TEST_F(XdgAutostartTest, TheLaunchArgumentComesFromTheConstructor) {
  XdgAutostart other{"--hidden"};
  ASSERT_TRUE(other.enable());
  EXPECT_EQ(decode_exec(exec_value(read_file(entry()))).back(), "--hidden");
}

TEST_F(XdgAutostartTest, DisableRemovesTheEntryAndAMissingOneIsFine) {
  ASSERT_TRUE(autostart_.enable());
  ASSERT_TRUE(autostart_.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(autostart_.is_enabled(), false);
  EXPECT_TRUE(autostart_.disable()) << "already gone";
}

TEST_F(XdgAutostartTest, AnyFileInPlaceCountsAsEnabled) {
  fs::create_directories(entry().parent_path());
  write_file(entry(), "[Desktop Entry]\n");
  EXPECT_EQ(autostart_.is_enabled(), true);
}

TEST_F(XdgAutostartTest, Failures) {
  write_file(temp_.path() / "config", "a file where the folder belongs");
  auto enabled = autostart_.enable();
  ASSERT_FALSE(enabled);
  EXPECT_THAT(enabled.error(), HasSubstr("create " + (temp_.path() / "config" / "autostart").string()));

  fs::remove(temp_.path() / "config");
  fs::create_directories(entry() / "occupied");
  auto disabled = autostart_.disable();
  ASSERT_FALSE(disabled);
  EXPECT_THAT(disabled.error(), HasSubstr("remove " + entry().string()));
  auto rewritten = autostart_.enable();
  ASSERT_FALSE(rewritten);
  EXPECT_THAT(rewritten.error(), HasSubstr("write " + entry().string()));
}

TEST_F(XdgAutostartTest, FolderFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::optional<fs::path> entry;  // nullopt: no folder can be found
  };
  const fs::path root = temp_.path();
  const Case cases[] = {
      {"XDG_CONFIG_HOME", (root / "xdg").string(), (root / "home").string(),
       root / "xdg" / "autostart" / "com.velno.app.desktop"},
      {"unset: HOME/.config", std::nullopt, (root / "home").string(),
       root / "home" / ".config" / "autostart" / "com.velno.app.desktop"},
      {"relative: HOME/.config", "xdg", (root / "home").string(),
       root / "home" / ".config" / "autostart" / "com.velno.app.desktop"},
      {"empty: HOME/.config", "", (root / "home").string(),
       root / "home" / ".config" / "autostart" / "com.velno.app.desktop"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"relative HOME", std::nullopt, "home", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.config_home ? c.config_home->c_str() : nullptr)
        .set("HOME", c.home ? c.home->c_str() : nullptr);
    auto enabled = autostart_.enable();
    if (!c.entry) {
      ASSERT_FALSE(enabled);
      EXPECT_EQ(enabled.error(), "no autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
      EXPECT_FALSE(autostart_.is_enabled());
      EXPECT_FALSE(autostart_.disable());
      continue;
    }
    ASSERT_TRUE(enabled) << enabled.error();
    EXPECT_TRUE(fs::exists(*c.entry));
    ASSERT_TRUE(autostart_.disable());
    EXPECT_FALSE(fs::exists(*c.entry));
  }
}

// What a save killed between its temporary and its rename leaves beside the entry.
constexpr const char* kKilledSave = "com.velno.app.desktop.0123456789abcdef.tmp";

void age(const fs::path& file, std::chrono::minutes by) { fs::last_write_time(file, fs::last_write_time(file) - by); }

TEST_F(XdgAutostartTest, RemovesOnlyItsOwnEntrysTemporariesLeftBeforeTheGivenTime) {
  const fs::path folder = entry().parent_path();
  fs::create_directories(folder);
  const fs::path outside = temp_.path() / "outside.txt";
  write_file(outside, "keep");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto old_file = [](const fs::path& p) {
    write_file(p, "[Desktop Entry]\nType=Appl");
    age(p, std::chrono::minutes{10});
  };
  const Case cases[] = {
      {kKilledSave, old_file, true},
      {"com.velno.app.desktop.fedcba9876543210.tmp", [](const fs::path& p) { write_file(p, "["); }, false},
      {"other.desktop.0123456789abcdef.tmp", old_file, false},
      {"com.velno.app.desktop.tmp", old_file, false},
      {"com.velno.app.desktop.0123456789ABCDEF.tmp", old_file, false},
      {"com.velno.app.desktop.0123456789abcdef0.tmp", old_file, false},
      {"com.velno.app.desktop.1111111111111111.tmp",
       [&](const fs::path& p) {
         fs::create_symlink(outside, p);
         ASSERT_EQ(::lchown(p.c_str(), ::getuid(), ::getgid()), 0);
       },
       false},
      {"com.velno.app.desktop.2222222222222222.tmp",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes{10});
       },
       false},
  };
  for (const auto& c : cases) c.make(folder / c.name);
  bool another_owner = false;
  if (::geteuid() == 0) {
    // Another user's file of our name (only root can make one here).
    const fs::path theirs = folder / "com.velno.app.desktop.3333333333333333.tmp";
    old_file(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), 54321, 54321), 0);
    another_owner = true;
  }

  auto removed = autostart_.remove_leftovers(SystemTime{std::chrono::system_clock::now() - std::chrono::minutes{2}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 1U);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(folder / c.name)), !c.removed);
  }
  if (another_owner) {
    EXPECT_TRUE(fs::exists(folder / "com.velno.app.desktop.3333333333333333.tmp"));
  }
  EXPECT_EQ(read_file(outside), "keep");

  fs::remove_all(folder);
  EXPECT_EQ(autostart_.remove_leftovers(SystemTime{std::chrono::system_clock::now()}), 0U)
      << "no folder, nothing to do";
}

// The start-up, with this adapter: a save of the entry killed in an earlier run leaves nothing
// for good, and a save of this run under way keeps its temporary.
TEST_F(XdgAutostartTest, AStartRemovesTheTemporaryOfASaveKilledInAnEarlierRun) {
  testing::FakeKnownFolders folders;
  folders.roaming = temp_.path() / "roaming";
  install_known_folders(folders);
  struct Restore {
    ~Restore() {
      static const XdgKnownFolders xdg;
      install_known_folders(xdg);
    }
  } restore;
  const fs::path folder = entry().parent_path();
  fs::create_directories(folder);
  const fs::path killed = folder / kKilledSave;
  const fs::path under_way = folder / "com.velno.app.desktop.fedcba9876543210.tmp";
  const fs::path others = folder / "other.desktop.0123456789abcdef.tmp";
  for (const fs::path& p : {killed, under_way, others}) write_file(p, "[Desktop Entry]\n");
  // Written before this process started; the other one just now, as a save of this run would.
  // Its time is set from the precise clock: the file system's own stamp comes from a coarse
  // clock that can read a few milliseconds earlier than this process's start.
  age(killed, std::chrono::minutes{60});
  age(others, std::chrono::minutes{60});
  fs::last_write_time(under_way, fs::file_time_type::clock::now());

  testing::AppFixture fixture;
  AppHandle app{fixture.state,
                fixture.runtime,
                fixture.main_loop,
                fixture.windows,
                fixture.events,
                fixture.shortcuts,
                autostart_,
                fixture.notifier,
                fixture.popup,
                fixture.credentials,
                fixture.injector,
                [] {
                  api::ClientConfig config;
                  config.base_url = testing::AppFixture::kUnreachableBase;
                  return api::ApiClient{config};
                }};
  setup_app(app, std::vector<std::string>{"velno"});
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(under_way));
  EXPECT_TRUE(fs::exists(others));
}

}  // namespace
}  // namespace velno::platform
