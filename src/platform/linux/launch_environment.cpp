/*
 * Keeps, for every variable this process sets on itself, the value it held before the first such
 * set; environment_to_restore hands out that same list.
 */
#include "platform/linux/launch_environment.hpp"

#include <cstdlib>

namespace velno::platform {

namespace {

std::vector<std::pair<std::string, std::optional<std::string>>>& changed() {
  static std::vector<std::pair<std::string, std::optional<std::string>>> variables;
  return variables;
}

}  // namespace

void set_own_environment(const std::string& name, const std::string& value) {
  bool known = false;
  // A name already recorded keeps its first earlier value, so a second set of the same name never
  // replaces the user's value with this process's own.
  for (const auto& [changed_name, earlier] : changed()) known = known || changed_name == name;
  if (!known) {
    const char* earlier = std::getenv(name.c_str());
    changed().emplace_back(name, earlier != nullptr ? std::optional<std::string>{earlier} : std::nullopt);
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

const std::vector<std::pair<std::string, std::optional<std::string>>>& environment_to_restore() { return changed(); }

}  // namespace velno::platform
