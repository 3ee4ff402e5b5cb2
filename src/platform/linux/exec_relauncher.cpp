#include "platform/linux/exec_relauncher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace velno::platform {

namespace {

// Every descriptor above the standard three is closed by the exec but stays open should it
// fail: sockets, the log file and the display connection must not outlive this image in the
// new one (a window of the old run would linger, a grab would stay taken).
void close_on_exec_above_stderr() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

Result<void> ExecRelauncher::relaunch(const std::vector<std::string>& args) {
  if (args.empty()) return fail(AppError::unexpected("restart: no program name"));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  close_on_exec_above_stderr();
  ::execv(executable_.c_str(), argv.data());
  const int err = errno;
  return fail(AppError::io(std::error_code{err, std::generic_category()}));
}

}  // namespace velno::platform
