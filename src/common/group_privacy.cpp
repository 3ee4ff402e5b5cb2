#include "common/group_privacy.hpp"

#include <algorithm>

namespace velno {

bool is_group_of_one(std::uint32_t gid, std::uint32_t self_uid, bool members_listed,
                     std::span<const AccountEntry> accounts) {
  if (members_listed) return false;
  // Another name of the same uid is the same person.
  return std::none_of(accounts.begin(), accounts.end(), [&](const AccountEntry& account) {
    return account.primary_gid == gid && account.uid != self_uid;
  });
}

}  // namespace velno
