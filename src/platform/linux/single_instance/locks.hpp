// The claim's locks: an exclusive flock on "<stem>-sim.lock" in each place, taken to hold the
// claim and only looked at to find it; and the process behind a held lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/unique_fd.hpp"
#include "error.hpp"

namespace velno::platform::single_instance {

// Which file a path or a descriptor is, to tell ours from one put in its place.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

/// The file `path` names itself (a link is not followed); nullopt when there is none.
std::optional<FileId> id_of_path(const std::filesystem::path& path);
/// The file open on `fd`; nullopt with errno set.
std::optional<FileId> id_of_fd(int fd);

struct TriedLock {
  UniqueFd fd;  // valid when this process took the claim
  bool held_by_another = false;
};

/// Opens (making it when missing) and locks the claim's lock file.
Result<TriedLock> lock_claim(const std::filesystem::path& path);

/// The lock file of `stem` in `dir` when another process holds it, only looked at: nothing
/// is created, and a folder that is not `uid`'s own and private holds no claim we would hand
/// a launch to.
std::optional<FileId> claim_held_in(const std::filesystem::path& dir, const std::string& stem, std::uint32_t uid);

/// The process that holds the flock on `lock`, as /proc/locks names it; nullopt when unknown.
std::optional<int> lock_holder(const FileId& lock);

/// Whether process `pid` is stopped (a stop signal, or a debugger's stop). false when unknown.
bool process_is_stopped(int pid);

}  // namespace velno::platform::single_instance
