/*
 * Tests that wipe zeroes a string's whole allocation, not just its live bytes, and that Secret
 * leaves no readable bytes behind when it is constructed from a moved value or moved from.
 */
#include "common/secret.hpp"

#include <gtest/gtest.h>

namespace velno {
namespace {

TEST(Secret, WipeZeroesTheWholeBuffer) {
  std::string text(64, 'x');
  // Shrinking to 10 keeps the 64-byte allocation, so positions 10 to 63 still hold 'x' and the
  // loop checks that those were zeroed too.
  text.resize(10);  // older bytes sit behind the end
  const char* data = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(text.empty());
  // An unchanged data pointer shows the bytes were cleared in place rather than the string being
  // swapped for a new buffer.
  EXPECT_EQ(text.data(), data) << "the same buffer, not a new one";
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;
}

TEST(Secret, MovingLeavesNothingBehind) {
  Secret a{std::string_view{"token"}};  // short: stored inside the object
  const char* inline_bytes = a.view().data();
  Secret b{std::move(a)};
  EXPECT_EQ(b.view(), "token");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the point of the test
  // Reads the old inline storage through a pointer taken before the move; all five bytes must now
  // be zero.
  EXPECT_EQ(std::string_view(inline_bytes, 5), std::string_view("\0\0\0\0\0", 5));

  std::string taken = "a longer token that lives on the heap";
  Secret c{std::move(taken)};
  EXPECT_EQ(c.view(), "a longer token that lives on the heap");
  EXPECT_TRUE(taken.empty());  // NOLINT(bugprone-use-after-move)

  Secret d;
  // A copy keeps both objects equal; only the later move empties c.
  d = c;
  EXPECT_EQ(d, c);
  d = std::move(c);
  EXPECT_EQ(d.view(), "a longer token that lives on the heap");
  EXPECT_TRUE(c.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace velno
