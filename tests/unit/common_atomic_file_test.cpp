#include "common/atomic_file.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/leftovers.hpp"
#include "fakes/temp_folder.hpp"

namespace velno {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::read_file;

// Contents that tell whole from partial: one letter, a length of its own per letter.
constexpr int kContents = 5;
std::string content(int i) {
  const int which = i % kContents;
  return std::string(std::size_t{8192} * static_cast<std::size_t>(which + 1), static_cast<char>('a' + which));
}
bool is_whole_content(const std::string& text) {
  if (text.empty()) return false;
  const int which = text.front() - 'a';
  return which >= 0 && which < kContents && text == content(which);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator{folder}) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, SeveralThreadsSavingOneFileEachSucceedWholeAndLeaveNoTemporary) {
  testing::TempFolder temp;
  const fs::path target = temp.path() / "settings.json";
  constexpr int kThreads = 4;
  constexpr int kSaves = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        if (!replace_file_atomically(target, content(t + i))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0) << "every save is answered ok: none loses its temporary to another";
  EXPECT_TRUE(is_whole_content(read_file(target)));
  EXPECT_THAT(names_in(temp.path()), ElementsAre("settings.json"));
}

TEST(AtomicFile, TheSavedFileIsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "no POSIX file modes";
#else
  testing::TempFolder temp;
  const fs::path target = temp.path() / "note.md";
  ASSERT_TRUE(replace_file_atomically(target, "hola"));
  EXPECT_EQ(read_file(target), "hola");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

#ifndef _WIN32
// A fresh folder under /dev/shm when there is one, else under the temporary folder.
class MemoryFolder {
 public:
  MemoryFolder() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path{"/dev/shm"}
                              : fs::temp_directory_path();
    std::string pattern = (base / "velno-atomic-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error{"mkdtemp failed"};
    path_ = pattern;
  }
  ~MemoryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};
#endif

// A saver killed at any moment, mid-write, before or after its rename: the file is always one
// whole content, the last one before or the next, and what the killed saves left behind is
// what the start-up clean-up removes.
TEST(AtomicFile, AKilledSaverLeavesTheFileWholeEveryTime) {
#ifdef _WIN32
  GTEST_SKIP() << "fork and SIGKILL; tests/windows kills a saver under wine";
#else
  // In memory where the system offers it: a kill tests what the process leaves, which a RAM
  // file system keeps as a disk does, and each round does not wait for the disk's flushes.
  const MemoryFolder temp;
  const fs::path target = temp.path() / "settings.json";
  ASSERT_TRUE(replace_file_atomically(target, content(0)));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random{seed};
  std::uniform_int_distribution<int> kill_after_us{0, 2000};
  constexpr int kRounds = 200;
  int changed = 0;
  std::string before = read_file(target);
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (int i = round + 1;; ++i) {
        if (!replace_file_atomically(target, content(i))) ::_exit(1);
        if (i == round + 1) {
          const char byte = 1;
          if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
        }
      }
    }
    ::close(ready[1]);
    // After its first save the child goes on saving; it is killed somewhere in what follows.
    char byte = 0;
    const bool saved_once = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds{kill_after_us(random)});
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(saved_once && WIFSIGNALED(status)) << "the saver failed on its own, status " << status;

    const std::string text = read_file(target);
    ASSERT_TRUE(is_whole_content(text)) << "round " << round << ": " << text.size() << " bytes";
    if (text != before) ++changed;
    before = text;
  }
  EXPECT_GT(changed, 0);

  // A later start removes the temporaries the kills left (they are older than that start).
  const SystemTime later{std::chrono::system_clock::now() + std::chrono::minutes{5}};
  audio::remove_stale_temp_files(temp.path(), later, later);
  EXPECT_THAT(names_in(temp.path()), ElementsAre("settings.json"));
#endif
}

TEST(AtomicFile, AFailedRenameLeavesTheTargetAndNoTemporary) {
  testing::TempFolder temp;
  const fs::path target = temp.path() / "occupied";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be renamed over
  auto saved = replace_file_atomically(target, "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::io);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_THAT(names_in(temp.path()), ElementsAre("occupied"));
}

}  // namespace
}  // namespace velno
