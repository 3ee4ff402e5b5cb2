#include "common/group_privacy.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace velno {
namespace {

constexpr std::uint32_t kAna = 1000;
constexpr std::uint32_t kAnaGroup = 1000;
constexpr std::uint32_t kStaff = 50;

TEST(GroupPrivacy, AGroupIsTheirsAloneOnlyWhenNobodyElseIsInIt) {
  using Members = std::vector<std::optional<std::uint32_t>>;
  struct Case {
    const char* name;
    std::uint32_t gid;
    Members listed;
    std::vector<AccountEntry> accounts;
    bool want;
  };
  const Case cases[] = {
      {"a private group of one", kAnaGroup, {}, {{kAna, kAnaGroup}, {1001, 1001}, {0, 0}}, true},
      {"the person alone, not even in the list", kAnaGroup, {}, {}, true},
      {"another name of the same uid", kAnaGroup, {}, {{kAna, kAnaGroup}, {kAna, kAnaGroup}}, true},
      {"the person listed as its only member", kAnaGroup, {kAna}, {{kAna, kAnaGroup}, {1001, 1001}}, true},
      {"the person listed twice, under two names", kAnaGroup, {kAna, kAna}, {{kAna, kAnaGroup}}, true},
      {"another user listed", kAnaGroup, {1001}, {{kAna, kAnaGroup}, {1001, 1001}}, false},
      {"the person and another user listed", kAnaGroup, {kAna, 1001}, {{kAna, kAnaGroup}}, false},
      {"a listed name no account has", kAnaGroup, {std::nullopt}, {{kAna, kAnaGroup}}, false},
      {"another user's primary group too, nobody listed", kAnaGroup, {}, {{kAna, kAnaGroup}, {1001, kAnaGroup}}, false},
      {"the person listed, another user's primary group",
       kAnaGroup,
       {kAna},
       {{kAna, kAnaGroup}, {1001, kAnaGroup}},
       false},
      {"a shared primary group such as staff", kStaff, {}, {{1002, kStaff}, {kAna, kStaff}, {1003, kStaff}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_group_of_one(c.gid, kAna, c.listed, c.accounts), c.want);
  }
}

// The attribute's bytes: version 2, then tag, permissions and id of each entry, little-endian.
struct Entry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint16_t kRwx = 7, kRx = 5;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::vector<std::byte> acl_bytes(const std::vector<Entry>& entries, std::uint32_t version = 2) {
  std::vector<std::byte> out;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFU));
  };
  put(version, 4);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

TEST(GroupPrivacy, AnAccessAclLetsOthersWriteOnlyThroughAWritingEntryTheMaskAllows) {
  const std::set<std::uint32_t> own_groups{kAnaGroup};
  const auto own = [&](std::uint32_t gid) { return own_groups.count(gid) != 0; };
  const Entry owner{kUserObj, kRwx, kNoId};
  const Entry other_read{kOther, kRx, kNoId};
  struct Case {
    const char* name;
    std::uint32_t owning_gid;
    std::vector<std::byte> bytes;
    AclWriters want;
  };
  const Case cases[] = {
      {"another user may write (setfacl -m u:other:rwx, mode 0770)", kAnaGroup,
       acl_bytes({owner, {kUser, kRwx, 1001}, {kGroupObj, kRwx, kNoId}, {kMask, kRwx, kNoId}, {kOther, 0, kNoId}}),
       AclWriters::others},
      {"another group may write", kAnaGroup,
       acl_bytes({owner, {kGroupObj, kRx, kNoId}, {kGroup, kRwx, kStaff}, {kMask, kRwx, kNoId}, other_read}),
       AclWriters::others},
      {"the owning group is shared and may write", kStaff,
       acl_bytes({owner, {kUser, kRx, 1001}, {kGroupObj, kRwx, kNoId}, {kMask, kRwx, kNoId}, other_read}),
       AclWriters::others},
      {"everyone may write", kAnaGroup, acl_bytes({owner, {kGroupObj, kRx, kNoId}, {kOther, kRwx, kNoId}}),
       AclWriters::others},
      {"another user may only read", kAnaGroup,
       acl_bytes({owner, {kUser, kRx, 1001}, {kGroupObj, kRx, kNoId}, {kMask, kRx, kNoId}, other_read}),
       AclWriters::owner_only},
      {"another user's write is masked off", kStaff,
       acl_bytes({owner, {kUser, kRwx, 1001}, {kGroupObj, kRwx, kNoId}, {kMask, kRx, kNoId}, other_read}),
       AclWriters::owner_only},
      {"the person named again, their own group writes", kAnaGroup,
       acl_bytes({owner, {kUser, kRwx, kAna}, {kGroupObj, kRwx, kNoId}, {kMask, kRwx, kNoId}, other_read}),
       AclWriters::owner_only},
      {"their own group named", kStaff,
       acl_bytes({owner, {kGroupObj, kRx, kNoId}, {kGroup, kRwx, kAnaGroup}, {kMask, kRwx, kNoId}, other_read}),
       AclWriters::owner_only},
      {"a minimal ACL", kStaff, acl_bytes({owner, {kGroupObj, kRx, kNoId}, other_read}), AclWriters::owner_only},
      {"an unknown version", kAnaGroup, acl_bytes({owner}, 3), AclWriters::unreadable},
      {"an unknown tag", kAnaGroup, acl_bytes({owner, {0x40, 0, kNoId}}), AclWriters::unreadable},
      {"a cut entry", kAnaGroup,
       [&] {
         auto bytes = acl_bytes({owner});
         bytes.resize(bytes.size() - 3);
         return bytes;
       }(),
       AclWriters::unreadable},
      {"no header", kAnaGroup, {}, AclWriters::unreadable},
      // Formats the kernel would not hold: what they let others do cannot be told.
      {"no entries", kAnaGroup, acl_bytes({}), AclWriters::unreadable},
      {"a second mask, the last one without write", kStaff,
       acl_bytes({owner,
                  {kUser, kRwx, 1001},
                  {kGroupObj, kRx, kNoId},
                  {kMask, kRwx, kNoId},
                  {kMask, kRx, kNoId},
                  other_read}),
       AclWriters::unreadable},
      {"a named user but no mask", kAnaGroup,
       acl_bytes({owner, {kUser, kRx, 1001}, {kGroupObj, kRx, kNoId}, other_read}), AclWriters::unreadable},
      {"no entry for everyone", kAnaGroup, acl_bytes({owner, {kGroupObj, kRx, kNoId}}), AclWriters::unreadable},
      {"no entry for the owning group", kAnaGroup, acl_bytes({owner, other_read}), AclWriters::unreadable},
      {"no entry for the owner", kAnaGroup, acl_bytes({{kGroupObj, kRx, kNoId}, other_read}), AclWriters::unreadable},
      {"the owner twice", kAnaGroup, acl_bytes({owner, owner, {kGroupObj, kRx, kNoId}, other_read}),
       AclWriters::unreadable},
      {"a long ACL of readers only", kAnaGroup,
       [&] {
         std::vector<Entry> entries{owner};
         for (std::uint32_t id = 20000; id < 20520; ++id) entries.push_back({kUser, kRx, id});
         entries.insert(entries.end(), {{kGroupObj, kRx, kNoId}, {kMask, kRwx, kNoId}, other_read});
         return acl_bytes(entries);
       }(),
       AclWriters::owner_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acl_writers(c.bytes, kAna, c.owning_gid, own), c.want);
  }
}

}  // namespace
}  // namespace velno
