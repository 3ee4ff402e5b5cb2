/*
 * Names a process's program from its /proc entry: the last path component of the exe link, or,
 * failing that, the first line of comm.
 */
#include "platform/linux/process_program.hpp"

#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

namespace velno::platform {

std::string process_program(pid_t pid) {
  if (pid <= 0) return {};
  const std::string folder = "/proc/" + std::to_string(pid);
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink((folder + "/exe").c_str(), target.data(), target.size());
  // A read that fills the whole 4096-byte buffer may be truncated, so it falls back to comm as a
  // failed read does.
  if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
    std::string_view path{target.data(), static_cast<std::size_t>(length)};
    // An executable replaced since the start reads "/usr/bin/emacs-gtk (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    // With no slash, rfind gives npos and npos + 1 wraps to 0, keeping the whole path.
    return std::string{path.substr(path.rfind('/') + 1)};
  }
  std::ifstream comm{folder + "/comm"};
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace velno::platform
