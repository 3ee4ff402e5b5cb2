#include "platform/linux/exec_relauncher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/launch_environment.hpp"

extern char** environ;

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

// The environment the user started Velno with: the variables it set for its own texts go
// back to their earlier values, so that the new image decides afresh, as at the first start.
std::vector<std::string> user_environment() {
  const auto& changed = environment_to_restore();
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text{*entry};
    const std::string_view name = text.substr(0, text.find('='));
    bool was_changed = false;
    for (const auto& [changed_name, earlier] : changed) was_changed = was_changed || changed_name == name;
    if (!was_changed) entries.emplace_back(text);
  }
  for (const auto& [name, earlier] : changed) {
    if (earlier) entries.push_back(name + "=" + *earlier);
  }
  return entries;
}

}  // namespace

std::string executable_path_now() {
  char buffer[PATH_MAX + 1];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (length <= 0) return {};
  std::string path{buffer, static_cast<std::size_t>(length)};
  // The kernel's mark for an image whose file was removed: there is no path to start again.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) return {};
  return path;
}

std::string restart_target(const std::string& started_from, const std::string& running_image) {
  if (started_from.empty()) return running_image;
  struct stat file {};
  struct stat image {};
  if (::stat(started_from.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return running_image;
  if (::stat(running_image.c_str(), &image) == 0 && file.st_dev == image.st_dev && file.st_ino == image.st_ino) {
    return running_image;  // the same file: nothing was replaced
  }
  return started_from;
}

Result<void> ExecRelauncher::relaunch(const std::vector<std::string>& args) {
  if (args.empty()) return fail(AppError::unexpected("restart: no program name"));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = user_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::fflush(nullptr);
  close_on_exec_above_stderr();
  const std::string target = restart_target(started_from_, running_image_);
  ::execve(target.c_str(), argv.data(), envp.data());
  int err = errno;
  // A replacement that cannot be run (half written, no longer executable): the running image.
  if (target != running_image_) {
    ::execve(running_image_.c_str(), argv.data(), envp.data());
    err = errno;
  }
  return fail(AppError::io(std::error_code{err, std::generic_category()}));
}

}  // namespace velno::platform
