// Which executable a restart runs: the file at the path the process was started from once an
// upgrade has replaced it, the running image otherwise. The exec itself is proved on the real
// binary (tests/e2e/test_process.py).
#include "platform/linux/exec_relauncher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/temp_folder.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;

TEST(RestartTarget, TheStartedFromFileOnlyWhenItIsAnotherFileThanTheRunningImage) {
  testing::TempFolder folder;
  const fs::path running = folder.path() / "velno";
  std::ofstream{running} << "the running image";
  const fs::path upgraded = folder.path() / "upgraded";
  std::ofstream{upgraded} << "a new version";
  const fs::path same = folder.path() / "same";
  fs::create_hard_link(running, same);
  fs::create_directory(folder.path() / "folder");

  struct Case {
    const char* name;
    std::string started_from;
    std::string want;
  };
  const std::string image = running.string();
  for (const Case& c : {
           Case{"replaced by an upgrade", upgraded.string(), upgraded.string()},
           Case{"still the running image", same.string(), image},
           Case{"the very path of the image", image, image},
           Case{"gone", (folder.path() / "removed").string(), image},
           Case{"a folder now", (folder.path() / "folder").string(), image},
           Case{"unknown at start-up", "", image},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restart_target(c.started_from, image), c.want);
  }
}

TEST(RestartTarget, TheRunningProcessKnowsItsOwnPath) {
  const std::string path = executable_path_now();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
  EXPECT_EQ(restart_target(path, "/proc/self/exe"), "/proc/self/exe") << "nothing replaced it";
}

}  // namespace
}  // namespace velno::platform
