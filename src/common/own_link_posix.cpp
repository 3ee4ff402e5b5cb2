#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/group_privacy.hpp"
#include "common/own_link.hpp"

namespace velno {

namespace {

namespace fs = std::filesystem;

// The kernel's own bound on the links of one path.
constexpr int kMaxLinks = 40;

AppError errno_error(int code) { return AppError::io(std::error_code{code, std::generic_category()}); }

AppError refused(std::string_view why) {
  std::string detail = "refusing a symbolic link: ";
  detail += why;
  return AppError::config(std::move(detail));
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path{"."}; }

// Every account of the password database, or nullopt when it could not be listed whole.
std::optional<std::vector<AccountEntry>> listed_accounts() {
  // The listing has one position per process: one reader at a time.
  static std::mutex listing;
  const std::lock_guard lock{listing};
  std::vector<AccountEntry> accounts;
  std::vector<char> buffer(16384);
  constexpr std::size_t kMaxBuffer = std::size_t{1} << 20;
  bool whole = false;
  ::setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < kMaxBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) {
      whole = rc == ENOENT || (rc == 0 && found == nullptr);
      break;
    }
    accounts.push_back(AccountEntry{.uid = found->pw_uid, .primary_gid = found->pw_gid});
  }
  ::endpwent();
  if (!whole) return std::nullopt;
  return accounts;
}

// The uid of an account name, or nullopt when no account has it (or it could not be read).
std::optional<std::uint32_t> uid_of(const char* name) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return found->pw_uid;
}

// The person's own group (a group of one, as a private group's umask 002 gives every folder):
// one they are in, whose listed members are only them and which is no other user's primary group.
bool is_own_group(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  std::vector<std::optional<std::uint32_t>> members;
  for (char** name = found->gr_mem; name != nullptr && *name != nullptr; ++name) members.push_back(uid_of(*name));
  const bool listed_self =
      std::find(members.begin(), members.end(), std::optional<std::uint32_t>{::geteuid()}) != members.end();
  if (gid != ::getegid() && !listed_self) return false;
  const auto accounts = listed_accounts();
  return accounts && is_group_of_one(gid, ::geteuid(), members, *accounts);
}

// Who the folder's access ACL lets write besides its owner; nullopt for a folder without one
// (or on a file system that keeps none), which its mode tells alone.
std::optional<AclWriters> acl_of(const fs::path& folder, gid_t owning_gid) {
  // Read whole, however long: a part of it could leave out the very entry that lets others in.
  std::vector<std::byte> bytes(4096);
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const ssize_t size = ::getxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    if (size >= 0) {
      return acl_writers(std::span<const std::byte>{bytes.data(), static_cast<std::size_t>(size)}, ::geteuid(),
                         owning_gid, [](std::uint32_t gid) { return is_own_group(gid); });
    }
    if (errno == ENODATA || errno == ENOTSUP) return std::nullopt;
    if (errno != ERANGE) return AclWriters::unreadable;
    // Grown since: ask its size now and try again.
    const ssize_t needed = ::getxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0);
    if (needed < 0) return errno == ENODATA || errno == ENOTSUP ? std::nullopt : std::optional{AclWriters::unreadable};
    bytes.resize(std::max(static_cast<std::size_t>(needed), bytes.size() * 2));
  }
  return AclWriters::unreadable;
}

// Only a folder nobody but its owner, the person, can change may hold a link that is followed
// or the file it leads to: anyone else who can write there could put their own in its place.
Result<void> check_own_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(errno_error(errno));
  if (st.st_uid != ::geteuid()) return fail(refused("a folder on its way belongs to another user"));
  // With an access ACL the mode's group bits are its mask, not the group's: its entries decide.
  const auto acl = acl_of(folder, st.st_gid);
  const bool others_write =
      acl ? *acl != AclWriters::owner_only
          : (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !is_own_group(st.st_gid));
  if (others_write) return fail(refused("a folder on its way can be written by others"));
  return {};
}

}  // namespace

Result<fs::path> follow_own_link(const fs::path& path) {
  fs::path at = path;
  int links = 0;
  for (;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // Without a link the reader reports what is wrong; through one, a missing file is one
      // the first save makes where the link leads.
      if (links == 0) return path;
      if (errno == ENOENT) break;
      return fail(errno_error(errno));
    }
    if (!S_ISLNK(st.st_mode)) {
      if (links == 0) return path;
      if (st.st_uid != ::geteuid()) return fail(refused("it leads to a file of another user"));
      break;
    }
    if (links == kMaxLinks) return fail(errno_error(ELOOP));
    if (st.st_uid != ::geteuid()) return fail(refused("it was made by another user"));
    const fs::path folder = folder_of(at);
    if (auto own = check_own_folder(folder); !own) return fail(own.error());
    std::error_code ec;
    fs::path target = fs::read_symlink(at, ec);
    if (ec) return fail(AppError::io(ec));
    at = target.is_absolute() ? std::move(target) : folder / target;
  }
  if (at.filename().empty() || at.filename() == "." || at.filename() == "..") return fail(errno_error(EISDIR));
  // The save writes its temporary beside the file and renames it over it: that folder counts too.
  std::error_code ec;
  const fs::path folder = fs::canonical(folder_of(at), ec);
  if (ec) return fail(AppError::io(ec));
  if (auto own = check_own_folder(folder); !own) return fail(own.error());
  return folder / at.filename();
}

}  // namespace velno
