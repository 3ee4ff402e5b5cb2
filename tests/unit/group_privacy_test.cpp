#include "common/group_privacy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velno {
namespace {

TEST(GroupPrivacy, AGroupIsTheirsAloneOnlyWhenNobodyElseIsInIt) {
  constexpr std::uint32_t kAna = 1000;
  constexpr std::uint32_t kAnaGroup = 1000;
  constexpr std::uint32_t kStaff = 50;
  struct Case {
    const char* name;
    std::uint32_t gid;
    bool members_listed;
    std::vector<AccountEntry> accounts;
    bool want;
  };
  const Case cases[] = {
      {"a private group of one", kAnaGroup, false, {{kAna, kAnaGroup}, {1001, 1001}, {0, 0}}, true},
      {"the person alone, not even in the list", kAnaGroup, false, {}, true},
      {"another name of the same uid", kAnaGroup, false, {{kAna, kAnaGroup}, {kAna, kAnaGroup}}, true},
      {"a listed member", kAnaGroup, true, {{kAna, kAnaGroup}}, false},
      {"another user's primary group too, nobody listed",
       kAnaGroup,
       false,
       {{kAna, kAnaGroup}, {1001, kAnaGroup}},
       false},
      {"a shared primary group such as staff", kStaff, false, {{1002, kStaff}, {kAna, kStaff}, {1003, kStaff}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_group_of_one(c.gid, kAna, c.members_listed, c.accounts), c.want);
  }
}

}  // namespace
}  // namespace velno
