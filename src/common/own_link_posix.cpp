#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// The person's own group (a group of one, as a private group's umask 002 gives every folder):
// their primary group with no other member listed.
bool is_own_group(gid_t gid) {
  if (gid != ::getegid()) return false;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  return found->gr_mem == nullptr || found->gr_mem[0] == nullptr;
}

// Only a folder nobody but its owner, the person, can change may hold a link that is followed
// or the file it leads to: anyone else who can write there could put their own in its place.
Result<void> check_own_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(errno_error(errno));
  if (st.st_uid != ::geteuid()) return fail(refused("a folder on its way belongs to another user"));
  const bool others_write = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !is_own_group(st.st_gid));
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
