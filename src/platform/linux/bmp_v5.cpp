#include "platform/linux/bmp_v5.hpp"

#include <cstddef>

namespace velno::platform {
namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kBitfields = 3;          // BI_BITFIELDS
constexpr std::uint32_t kSrgb = 0x73524742;      // LCS_sRGB, 'sRGB'
constexpr std::uint32_t kIntentImages = 4;       // LCS_GM_IMAGES
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_{out} {}
  void u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
  }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> encode_bmp_v5(const RgbaImage& image) {
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  const std::size_t pixel_bytes = row_bytes * image.height;
  const std::uint32_t offset = kFileHeaderSize + kV5HeaderSize;

  std::vector<std::uint8_t> out;
  out.reserve(offset + pixel_bytes);
  LittleEndianWriter w{out};
  // File header.
  w.u16(0x4D42);  // "BM"
  w.u32(static_cast<std::uint32_t>(offset + pixel_bytes));
  w.u32(0);
  w.u32(offset);
  // Version-5 info header; a positive height means rows are stored bottom-up.
  w.u32(kV5HeaderSize);
  w.u32(image.width);
  w.u32(image.height);
  w.u16(1);   // planes
  w.u16(32);  // bits per pixel
  w.u32(kBitfields);
  w.u32(static_cast<std::uint32_t>(pixel_bytes));
  w.u32(kPixelsPerMetre);
  w.u32(kPixelsPerMetre);
  w.u32(0);           // colours used
  w.u32(0);           // important colours
  w.u32(0x00FF0000);  // red mask
  w.u32(0x0000FF00);  // green mask
  w.u32(0x000000FF);  // blue mask
  w.u32(0xFF000000);  // alpha mask
  w.u32(kSrgb);
  w.zeros(36);  // colour-space end points (unused with sRGB)
  w.zeros(12);  // gamma (unused with sRGB)
  w.u32(kIntentImages);
  w.zeros(12);  // profile data, profile size, reserved

  for (std::uint32_t row = image.height; row-- > 0;) {
    const std::uint8_t* p = image.pixels.data() + row * row_bytes;
    for (std::uint32_t x = 0; x < image.width; ++x, p += 4) {
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      out.push_back(p[3]);
    }
  }
  return out;
}

}  // namespace velno::platform
