// Application folders: "Velno" in the roaming application-data folder with "config", "logs"
// and "users/<account>", and the process-wide active account id the account folder is built
// from. Nothing here creates a folder except create_private_dirs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velno {

namespace platform {
class KnownFolders;
}

/// Chooses where the known folders come from. Called by start-up (or a test) before any
/// other thread runs; `folders` must outlive every later call. Default: the XDG rules.
void install_known_folders(const platform::KnownFolders& folders);

/// Roaming application data + "Velno"; `Config` "no %APPDATA% data_dir available" when the
/// known folder cannot be resolved.
Result<std::filesystem::path> app_data_dir();
/// app_data_dir() + "config".
Result<std::filesystem::path> settings_dir();
/// app_data_dir() + "users" + the sanitized active account id; `Config` "no active account
/// for user-scoped local storage" when no account is active.
Result<std::filesystem::path> user_storage_dir();
/// The log folder's own resolution: "Velno/logs" under the roaming folder, else under the
/// profile folder; `Config` "unable to resolve %APPDATA% or home directory" when neither is.
Result<std::filesystem::path> logs_dir();

/// Every code point other than ASCII letters, digits and "-" becomes one "_".
std::string sanitize_account_id(std::string_view id);

/// Replaces the active account id (nullopt: none). Any thread.
void set_active_account(std::optional<std::string> id);
/// A copy of the active account id. Any thread.
std::optional<std::string> active_account();

/// Creates `dir` and its missing parents, each new one with mode 0700 (the folders hold
/// dictated text and recordings). An existing folder is left as it is. Failure: `Io`.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace velno
