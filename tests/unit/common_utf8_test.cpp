#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace velno::utf8 {
namespace {

TEST(Utf8, LossyReplacesEveryMalformedByte) {
  EXPECT_EQ(lossy("caf\xC3\xA9"), "café");
  EXPECT_EQ(lossy("a\xFF"
                  "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy("\xC3"), "\xEF\xBF\xBD") << "a sequence cut at the end";
  EXPECT_EQ(lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate, byte by byte";
  EXPECT_EQ(lossy(""), "");
}

TEST(Utf8, FirstCharsNeverSplitsACharacter) {
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t count;
    std::string_view want;
  };
  const Row rows[] = {
      {"ascii", "abcdef", 3, "abc"},
      {"two-byte letters", "ñññ", 2, "ññ"},
      {"mixed widths", "a€😀b", 3, "a€😀"},
      {"fewer than asked", "añ", 5, "añ"},
      {"zero", "ñ", 0, ""},
      {"empty", "", 3, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(first_chars(row.text, row.count), row.want);
  }
}

}  // namespace
}  // namespace velno::utf8
