/*
 * Tests two UTF-8 helpers. lossy keeps well-formed text and replaces each invalid byte on its own
 * with the three-byte sequence shown in want. first_chars cuts text after a number of characters,
 * counted as code points rather than bytes.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace velno::utf8 {
namespace {

TEST(Utf8Lossy, KeepsWellFormedTextAndReplacesEachStrayByte) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view want;
  };
  // An ill-formed sequence is replaced one byte at a time: the two-byte overlong form gives two
  // replacements and the three-byte surrogate gives three, while a sequence cut off at the end
  // gives one.
  const Case cases[] = {
      {"ASCII", "/home/ana/a.wav", "/home/ana/a.wav"},
      {"accents stay", "/home/Ana Núñez/grabación.wav", "/home/Ana Núñez/grabación.wav"},
      {"a Latin-1 byte", "/home/\xF1o.wav", "/home/\xEF\xBF\xBDo.wav"},
      {"a cut sequence at the end", "a\xC3", "a\xEF\xBF\xBD"},
      {"an overlong form, byte by byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate, byte by byte", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a stray byte between letters",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy(c.in), c.want);
  }
}

TEST(Utf8, FirstCharsNeverSplitsACharacter) {
  struct Row {
    const char* name;
    std::string_view text;
    std::size_t count;
    std::string_view want;
  };
  // For "a€😀b" with a count of 3, the cut falls after 1+3+4 = 8 bytes. A count above the length
  // returns the whole text, and zero returns an empty string.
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
