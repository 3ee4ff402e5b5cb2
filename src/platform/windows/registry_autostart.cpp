#include "platform/windows/registry_autostart.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_text.hpp"

namespace velno::platform {

namespace {

using win::system_error_text;

// GetModuleFileNameW fills the whole buffer when the path was cut short, so the buffer doubles
// from MAX_PATH until the path fits; once the buffer has reached 32768 characters and still cuts
// the path short, it gives up.
tl::expected<std::filesystem::path, std::string> running_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return tl::unexpected{system_error_text("GetModuleFileNameW", GetLastError())};
    if (length < buffer.size()) return std::filesystem::path{std::wstring{buffer.data(), length}};
    if (buffer.size() >= 32768) return tl::unexpected{std::string{"GetModuleFileNameW: path too long"}};
    buffer.resize(buffer.size() * 2);
  }
}

tl::expected<std::wstring, std::string> wide(std::string_view text, std::string_view what) {
  auto converted = win::to_wide(text);
  if (!converted) return tl::unexpected{std::string{what} + " is not UTF-8"};
  return *converted;
}

}  // namespace

tl::expected<std::wstring, std::string> autostart_command_line(const std::filesystem::path& executable,
                                                               std::string_view launch_argument) {
  const std::wstring path = executable.native();
  if (path.find(L'"') != std::wstring::npos) return tl::unexpected{std::string{"executable path holds a quote"}};
  auto argument = wide(launch_argument, "launch argument");
  if (!argument) return tl::unexpected{argument.error()};
  return L"\"" + path + L"\" " + *argument;
}

tl::expected<bool, std::string> RegistryAutostart::is_enabled() {
  auto key = wide(options_.key, "key");
  auto name = wide(options_.value_name, "value name");
  if (!key || !name) return tl::unexpected{std::string{"autostart key or value name is not UTF-8"}};
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, key->c_str(), name->c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) return true;
  if (status == ERROR_FILE_NOT_FOUND) return false;
  return tl::unexpected{system_error_text("RegGetValueW", static_cast<unsigned long>(status))};
}

tl::expected<void, std::string> RegistryAutostart::enable() {
  auto executable = running_executable();
  if (!executable) return tl::unexpected{executable.error()};
  auto command = autostart_command_line(*executable, options_.launch_argument);
  if (!command) return tl::unexpected{command.error()};
  auto key = wide(options_.key, "key");
  auto name = wide(options_.value_name, "value name");
  if (!key || !name) return tl::unexpected{std::string{"autostart key or value name is not UTF-8"}};
  const auto bytes = static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t));  // with its terminator
  const LSTATUS status =
      RegSetKeyValueW(HKEY_CURRENT_USER, key->c_str(), name->c_str(), REG_SZ, command->c_str(), bytes);
  if (status != ERROR_SUCCESS)
    return tl::unexpected{system_error_text("RegSetKeyValueW", static_cast<unsigned long>(status))};
  return {};
}

tl::expected<void, std::string> RegistryAutostart::disable() {
  auto key = wide(options_.key, "key");
  auto name = wide(options_.value_name, "value name");
  if (!key || !name) return tl::unexpected{std::string{"autostart key or value name is not UTF-8"}};
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, key->c_str(), name->c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return {};
  return tl::unexpected{system_error_text("RegDeleteKeyValueW", static_cast<unsigned long>(status))};
}

}  // namespace velno::platform
