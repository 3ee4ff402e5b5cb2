// When a group counts as the person's own alone (the private group a umask of 002 is meant
// for), so that a folder it can write is still theirs only. The accounts come from the caller.
#pragma once

#include <cstdint>
#include <span>

namespace velno {

/// One account of the password database, as far as a group's privacy needs it.
struct AccountEntry {
  std::uint32_t uid = 0;
  std::uint32_t primary_gid = 0;
};

/// Whether the group `gid` holds the person (`self_uid`) alone: the group database lists no
/// member and no account but theirs has it as its primary group (such users are members too,
/// though no group entry names them). Any thread.
bool is_group_of_one(std::uint32_t gid, std::uint32_t self_uid, bool members_listed,
                     std::span<const AccountEntry> accounts);

}  // namespace velno
