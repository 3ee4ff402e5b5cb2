#include "platform/linux/bmp_v5.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velno::platform {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(EncodeBmpV5, WritesAVersion5HeaderWithAlphaMaskAndBottomUpBgraRows) {
  // Row 0: red opaque, green half transparent; row 1: blue invisible, grey.
  const RgbaImage image{.width = 2, .height = 2, .pixels = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6}};
  const std::vector<std::uint8_t> bmp = encode_bmp_v5(image);

  ASSERT_EQ(bmp.size(), 14u + 124u + 16u);
  struct Field {
    const char* name;
    std::size_t at;
    std::uint32_t want;
  };
  const Field fields[] = {
      {"file size", 2, 154},
      {"pixel offset", 10, 138},
      {"header size", 14, 124},
      {"width", 18, 2},
      {"height (bottom-up)", 22, 2},
      {"BI_BITFIELDS", 30, 3},
      {"image size", 34, 16},
      {"red mask", 54, 0x00FF0000},
      {"green mask", 58, 0x0000FF00},
      {"blue mask", 62, 0x000000FF},
      {"alpha mask", 66, 0xFF000000},
      {"sRGB", 70, 0x73524742},
      {"intent", 122, 4},
      {"profile offset", 126, 0},
  };
  EXPECT_EQ(u16_at(bmp, 0), 0x4D42) << "BM";
  EXPECT_EQ(u16_at(bmp, 26), 1) << "planes";
  EXPECT_EQ(u16_at(bmp, 28), 32) << "bits per pixel";
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(u32_at(bmp, f.at), f.want);
  }
  const std::vector<std::uint8_t> pixels(bmp.begin() + 138, bmp.end());
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{255, 0, 0, 0, 7, 8, 9, 6, 0, 0, 255, 255, 0, 255, 0, 128}));
}

}  // namespace
}  // namespace velno::platform
