#include "platform/linux/xdg_known_folders.hpp"

#include <cstdlib>

namespace velno::platform {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  // getenv is safe here: the process never changes its environment after start-up.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path{value};
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> XdgKnownFolders::roaming_app_data() const {
  if (auto data_home = absolute_from_env("XDG_DATA_HOME")) return data_home;
  if (auto home = absolute_from_env("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgKnownFolders::user_profile() const { return absolute_from_env("HOME"); }

}  // namespace velno::platform
