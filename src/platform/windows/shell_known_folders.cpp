#include "platform/windows/shell_known_folders.hpp"

#include <windows.h>
// windows.h first: the shell headers need its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace velno::platform {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  // The buffer is the caller's to free even when the call fails.
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned{raw, &CoTaskMemFree};
  if (FAILED(result) || raw == nullptr || *raw == L'\0') return std::nullopt;
  return std::filesystem::path{raw};
}

}  // namespace

std::optional<std::filesystem::path> ShellKnownFolders::roaming_app_data() const {
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> ShellKnownFolders::user_profile() const { return known_folder(FOLDERID_Profile); }

const KnownFolders& system_known_folders() {
  static const ShellKnownFolders folders;
  return folders;
}

}  // namespace velno::platform
