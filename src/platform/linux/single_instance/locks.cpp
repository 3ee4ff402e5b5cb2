#include "platform/linux/single_instance/locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/linux/single_instance/support.hpp"

namespace velno::platform::single_instance {

namespace fs = std::filesystem;

namespace {

// flock without blocking, again after a signal: 0, or -1 with errno set.
int try_lock(int fd) {
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked;
}

}  // namespace

std::optional<FileId> id_of_path(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::optional<FileId> id_of_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

Result<TriedLock> lock_claim(const fs::path& path) {
  // Close-on-exec everywhere: a handler started by the opener must not inherit the claim.
  UniqueFd fd{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!fd.valid()) return fail(os_error("open " + path.native(), errno));
  if (try_lock(fd.get()) == 0) return TriedLock{std::move(fd), false};
  if (errno == EWOULDBLOCK) return TriedLock{UniqueFd{}, true};
  return fail(os_error("flock " + path.native(), errno));
}

std::optional<FileId> claim_held_in(const fs::path& dir, const std::string& stem, std::uint32_t uid) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
      (info.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  // Read-only: closing it tells a folder watch nothing (a holder's own close is what it waits for).
  const fs::path path = dir / (stem + "-sim.lock");
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (!fd.valid()) return std::nullopt;
  // Taken for a moment when free: closing the file lets it go.
  if (try_lock(fd.get()) == 0 || errno != EWOULDBLOCK) return std::nullopt;
  return id_of_fd(fd.get());
}

std::optional<int> lock_holder(const FileId& lock) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
  std::ifstream locks{"/proc/locks"};
  char wanted[64];
  std::snprintf(wanted, sizeof(wanted), "%02x:%02x:%llu", major(lock.device), minor(lock.device),
                static_cast<unsigned long long>(lock.inode));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields{line};
    std::string number, kind, mode, access, device;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> device)) continue;
    if (device == wanted && pid > 0) return static_cast<int>(pid);
  }
  return std::nullopt;
}

bool process_is_stopped(int pid) {
  if (pid <= 0) return false;
  std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
  std::string text;
  if (!std::getline(stat, text)) return false;
  // "pid (name) S ...": the name may hold anything, the state follows its last ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state == 'T' || state == 't';
}

}  // namespace velno::platform::single_instance
