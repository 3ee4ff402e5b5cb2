// Autostart on Windows: a value under HKEY_CURRENT_USER\...\CurrentVersion\Run holding the
// quoted executable path and the launch argument; it exists exactly while autostart is on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"

namespace velno::platform {

struct RegistryAutostartOptions {
  std::string launch_argument = "--minimized";
  std::string value_name = "Velno";
  std::string key = R"(Software\Microsoft\Windows\CurrentVersion\Run)";  // under HKEY_CURRENT_USER
};

class RegistryAutostart final : public Autostart {
 public:
  explicit RegistryAutostart(RegistryAutostartOptions options = {}) : options_{std::move(options)} {}
  tl::expected<bool, std::string> is_enabled() override;
  tl::expected<void, std::string> enable() override;
  tl::expected<void, std::string> disable() override;
  /// A registry value is written in one step: nothing is ever left behind.
  tl::expected<std::size_t, std::string> remove_leftovers(SystemTime) override { return 0; }

 private:
  RegistryAutostartOptions options_;
};

/// The Run value's command line: the executable path in double quotes, a blank and the launch
/// argument. Fails for a path holding a double quote (it cannot be quoted on a command line).
tl::expected<std::wstring, std::string> autostart_command_line(const std::filesystem::path& executable,
                                                               std::string_view launch_argument);

}  // namespace velno::platform
