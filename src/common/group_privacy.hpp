// Who besides the person can write a folder: when a group counts as the person's own alone
// (the private group a umask of 002 is meant for), and what a folder's access ACL lets others
// do. The accounts, members and ACL bytes come from the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace velno {

/// One account of the password database, as far as a group's privacy needs it.
struct AccountEntry {
  std::uint32_t uid = 0;
  std::uint32_t primary_gid = 0;
};

/// Whether the group `gid` holds the person (`self_uid`) alone: every member the group
/// database lists is the person (`listed_members` holds their uids; nullopt for a name no
/// account has, which may be anyone) and no account but theirs has it as its primary group
/// (such users are members too, though no group entry names them). Any thread.
bool is_group_of_one(std::uint32_t gid, std::uint32_t self_uid,
                     std::span<const std::optional<std::uint32_t>> listed_members,
                     std::span<const AccountEntry> accounts);

/// What a folder's access ACL says about writers other than its owner.
enum class AclWriters : std::uint8_t {
  owner_only,  // nobody else, or only the person's own groups (as `own_group` answers)
  others,      // another user, another group or everyone may write
  unreadable,  // not an ACL this reader knows: taken as others
};

/// Reads the bytes of a POSIX access ACL as Linux keeps them in the extended attribute
/// "system.posix_acl_access" (a version, then tag, permissions and id per entry) for a folder
/// owned by the person (`self_uid`) whose group is `owning_gid`. A named user or group, or the
/// owning group, counts only with write in both its entry and the mask. Any thread.
AclWriters acl_writers(std::span<const std::byte> xattr, std::uint32_t self_uid, std::uint32_t owning_gid,
                       const std::function<bool(std::uint32_t gid)>& own_group);

}  // namespace velno
