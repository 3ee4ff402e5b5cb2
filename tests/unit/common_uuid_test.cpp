/*
 * Tests the hyphenated lowercase text form of a Uuid and checks that random_uuid_v4 sets the
 * version and variant and gives distinct values.
 */
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velno {
namespace {

TEST(Uuid, TextIsHyphenatedLowerCaseHex) {
  Uuid uuid;
  // Bytes 0xA0 to 0xAF show that the bytes are written in order, with hyphens after bytes 4, 6, 8
  // and 10.
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<std::uint8_t>(0xA0U + i);
  EXPECT_EQ(uuid.to_string(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

TEST(Uuid, RandomOnesAreVersion4WithTheRfcVariantAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string text = random_uuid_v4().value().to_string();
    ASSERT_EQ(text.size(), 36U);
    // Character 14 starts the third group and carries the version digit; character 19 starts the
    // fourth group, where the variant allows only 8, 9, a or b.
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string{"89ab"}.find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  // All 200 values must be different.
  EXPECT_EQ(seen.size(), 200U);
}

}  // namespace
}  // namespace velno
