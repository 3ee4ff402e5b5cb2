/*
 * Tells whether a process holds a pseudo-terminal master by scanning the symlinks under its /proc
 * fd folder. A non-positive pid or an unreadable folder yields false.
 */
#include "platform/linux/pty_master.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace velno::platform {
namespace {

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool holds_pty_master(pid_t pid) {
  if (pid <= 0) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  const std::unique_ptr<DIR, DirClose> dir{opendir(folder.c_str())};
  if (!dir) return false;
  const int dir_fd = dirfd(dir.get());
  std::array<char, 64> target{};
  while (const dirent* entry = readdir(dir.get())) {
    // Skips the "." and ".." entries, which are not descriptors.
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = readlinkat(dir_fd, entry->d_name, target.data(), target.size());
    // Links that fail to read, or that fill the 64-byte buffer, cannot be the short multiplexer
    // path, so they are skipped.
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) continue;
    // Each open of the multiplexer is a new master; the link names the multiplexer itself.
    const std::string_view path{target.data(), static_cast<std::size_t>(length)};
    if (path == "/dev/ptmx" || path == "/dev/pts/ptmx") return true;
  }
  return false;
}

}  // namespace velno::platform
