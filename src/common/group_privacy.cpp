#include "common/group_privacy.hpp"

#include <algorithm>
#include <vector>

namespace velno {

bool is_group_of_one(std::uint32_t gid, std::uint32_t self_uid,
                     std::span<const std::optional<std::uint32_t>> listed_members,
                     std::span<const AccountEntry> accounts) {
  // Another name of the same uid is the same person.
  const bool only_self_listed = std::all_of(listed_members.begin(), listed_members.end(),
                                            [&](const std::optional<std::uint32_t>& uid) { return uid == self_uid; });
  if (!only_self_listed) return false;
  return std::none_of(accounts.begin(), accounts.end(), [&](const AccountEntry& account) {
    return account.primary_gid == gid && account.uid != self_uid;
  });
}

namespace {

// The layout of the kernel's ACL attribute: a 32-bit version, then 8-byte entries of a 16-bit
// tag, 16-bit permissions and a 32-bit id, all little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kUserObj = 0x01;
constexpr std::uint16_t kUser = 0x02;
constexpr std::uint16_t kGroupObj = 0x04;
constexpr std::uint16_t kGroup = 0x08;
constexpr std::uint16_t kMask = 0x10;
constexpr std::uint16_t kOther = 0x20;
constexpr std::uint16_t kWrite = 0x02;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kEntryBytes = 8;

std::uint32_t little_endian(std::span<const std::byte> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8U) | std::to_integer<std::uint32_t>(bytes[i]);
  return value;
}

struct AclEntry {
  std::uint16_t tag;
  bool writes;
  std::uint32_t id;
};

}  // namespace

AclWriters acl_writers(std::span<const std::byte> xattr, std::uint32_t self_uid, std::uint32_t owning_gid,
                       const std::function<bool(std::uint32_t gid)>& own_group) {
  if (xattr.size() < kHeaderBytes || (xattr.size() - kHeaderBytes) % kEntryBytes != 0) return AclWriters::unreadable;
  if (little_endian(xattr.first(kHeaderBytes)) != kAclVersion) return AclWriters::unreadable;
  std::vector<AclEntry> entries;
  bool masked_write = true;  // without a mask entry, entries stand as they are
  int owners = 0;
  int owning_groups = 0;
  int everyones = 0;
  int masks = 0;
  int named = 0;
  for (std::size_t at = kHeaderBytes; at < xattr.size(); at += kEntryBytes) {
    const auto entry = xattr.subspan(at, kEntryBytes);
    const auto tag = static_cast<std::uint16_t>(little_endian(entry.first(2)));
    const bool writes = (little_endian(entry.subspan(2, 2)) & kWrite) != 0;
    const std::uint32_t id = little_endian(entry.subspan(4, 4));
    switch (tag) {
      case kMask:
        ++masks;
        masked_write = writes;
        break;
      case kUserObj: ++owners; break;
      case kGroupObj: ++owning_groups; break;
      case kOther: ++everyones; break;
      case kUser:
      case kGroup: ++named; break;
      default: return AclWriters::unreadable;
    }
    if (tag != kMask) entries.push_back(AclEntry{tag, writes, id});
  }
  // What the kernel itself would refuse (no entries, a second mask or owner entry, a named
  // entry without a mask) is no ACL we can vouch for, and counts as shared.
  if (owners != 1 || owning_groups != 1 || everyones != 1 || masks > 1 || (named > 0 && masks == 0)) {
    return AclWriters::unreadable;
  }
  for (const AclEntry& entry : entries) {
    if (!entry.writes) continue;
    // The mask bounds every entry but the owner's and everyone's.
    const bool effective = entry.tag == kUserObj || entry.tag == kOther || masked_write;
    if (!effective) continue;
    switch (entry.tag) {
      case kUserObj: break;
      case kUser:
        if (entry.id != self_uid) return AclWriters::others;
        break;
      case kGroupObj:
        if (!own_group(owning_gid)) return AclWriters::others;
        break;
      case kGroup:
        if (!own_group(entry.id)) return AclWriters::others;
        break;
      default: return AclWriters::others;  // everyone
    }
  }
  return AclWriters::owner_only;
}

}  // namespace velno
