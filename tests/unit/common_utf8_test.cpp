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
  const Case cases[] = {
      {"ASCII", "/home/ana/a.wav", "/home/ana/a.wav"},
      {"accents stay", "/home/Ana Núñez/grabación.wav", "/home/Ana Núñez/grabación.wav"},
      {"a Latin-1 byte", "/home/\xF1o.wav", "/home/\xEF\xBF\xBDo.wav"},
      {"a cut sequence at the end", "a\xC3", "a\xEF\xBF\xBD"},
      {"an overlong form, byte by byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_valid_lossy(c.in), c.want);
  }
}

}  // namespace
}  // namespace velno::utf8
