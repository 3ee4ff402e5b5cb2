/*
 * Resolves the application's folders from a replaceable KnownFolders source, with each one built
 * under the roaming "Velno" folder except the log folder, which can fall back to the profile
 * folder. The active account id sits in a Guarded global that set_active_account and
 * active_account each lock; user_storage_dir copies it out and makes one folder name of it with
 * sanitize_account_id.
 */
#include "common/paths.hpp"

#include <cerrno>
#include <vector>

#include "common/file_ops.hpp"
#include "common/guarded.hpp"
#include "common/utf8.hpp"
#include "platform/known_folders.hpp"

namespace velno {

namespace {

namespace fs = std::filesystem;

// Starts at the system source; install_known_folders swaps in another by reference, so the pointer
// is never null.
const platform::KnownFolders* g_known_folders = &platform::system_known_folders();

// A poisoned lock is still taken and read: the id itself cannot be left half-written.
Guarded<std::optional<std::string>> g_active_account;

bool is_kept(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }

}  // namespace

void install_known_folders(const platform::KnownFolders& folders) { g_known_folders = &folders; }

Result<fs::path> app_data_dir() {
  auto roaming = g_known_folders->roaming_app_data();
  if (!roaming) return fail(AppError::config("no %APPDATA% data_dir available"));
  return *roaming / "Velno";
}

Result<fs::path> settings_dir() {
  auto base = app_data_dir();
  if (!base) return fail(base.error());
  return *base / "config";
}

Result<fs::path> user_storage_dir() {
  std::optional<std::string> id = active_account();
  // An empty id would put the account's files straight into "users": treat it as none.
  std::string folder = id ? sanitize_account_id(*id) : std::string{};
  // Every non-empty id gives a non-empty name, since each step of sanitize_account_id pushes one
  // character.
  if (folder.empty()) return fail(AppError::config("no active account for user-scoped local storage"));
  auto base = app_data_dir();
  if (!base) return fail(base.error());
  return *base / "users" / folder;
}

Result<fs::path> logs_dir() {
  auto base = g_known_folders->roaming_app_data();
  if (!base) base = g_known_folders->user_profile();
  if (!base) return fail(AppError::config("unable to resolve %APPDATA% or home directory"));
  return *base / "Velno" / "logs";
}

std::string sanitize_account_id(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  for (std::size_t i = 0; i < id.size();) {
    if (is_kept(id[i])) {
      out.push_back(id[i]);
      ++i;
    } else {
      out.push_back('_');
      // Skips the whole code point as utf8::code_point_step measures it, so "a.b" becomes "a_b".
      i += utf8::code_point_step(id, i);
    }
  }
  return out;
}

void set_active_account(std::optional<std::string> id) {
  auto account = g_active_account.lock();
  *account = std::move(id);
}

std::optional<std::string> active_account() {
  auto account = g_active_account.lock();
  return *account;
}

Result<void> create_private_dirs(const fs::path& dir) {
  // Walk up to the first folder that exists, then create the rest top-down.
  std::vector<fs::path> missing;
  std::error_code ec;
  // For /a/b/c where only /a exists, missing ends as /a/b/c, /a/b, and the reversed walk creates
  // /a/b first.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    if (ec) return fail(AppError::io(ec));
    missing.push_back(p);
    // The root is its own parent; without this stop the walk would repeat it for ever.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST passes, so a folder made elsewhere in between does not fail the call.
    if (file_ops::make_private_dir(*it) != 0 && errno != EEXIST) {
      return fail(AppError::io(std::error_code{errno, std::generic_category()}));
    }
  }
  // Catches an existing non-folder at dir itself, where the walk stopped without creating
  // anything.
  if (!fs::is_directory(dir, ec)) {
    return fail(ec ? AppError::io(ec) : AppError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

}  // namespace velno
