#include "platform/windows/dib.hpp"

#include <bit>
#include <cstddef>
#include <limits>

namespace velno::platform {
namespace {

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kRgb = 0;        // BI_RGB
constexpr std::uint32_t kBitfields = 3;  // BI_BITFIELDS
constexpr std::uint32_t kSrgb = 0x73524742;
constexpr std::uint32_t kIntentImages = 4;
constexpr std::uint32_t kPixelsPerMetre = 2835;  // 72 dpi

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
}
std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 | std::uint32_t{in[at + 2]} << 16 |
         std::uint32_t{in[at + 3]} << 24;
}
std::uint16_t get_u16(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
}

/// One channel read through its mask, scaled to 8 bits; `fallback` when the mask is empty.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask, std::uint8_t fallback) {
  if (mask == 0) return fallback;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> shift;
  const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  return static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) * 255 + max / 2) / max);
}

}  // namespace

std::vector<std::uint8_t> encode_dib_v5(const RgbaImage& image) {
  const std::size_t row_bytes = std::size_t{image.width} * 4;
  std::vector<std::uint8_t> out;
  out.reserve(kV5HeaderSize + row_bytes * image.height);
  put_u32(out, kV5HeaderSize);
  put_u32(out, image.width);
  put_u32(out, image.height);  // positive: rows bottom-up
  put_u16(out, 1);             // planes
  put_u16(out, 32);
  put_u32(out, kBitfields);
  put_u32(out, static_cast<std::uint32_t>(row_bytes * image.height));
  put_u32(out, kPixelsPerMetre);
  put_u32(out, kPixelsPerMetre);
  put_u32(out, 0);  // colours used
  put_u32(out, 0);  // important colours
  put_u32(out, 0x00FF0000);
  put_u32(out, 0x0000FF00);
  put_u32(out, 0x000000FF);
  put_u32(out, 0xFF000000);
  put_u32(out, kSrgb);
  out.insert(out.end(), 48, 0);  // end points and gammas, unused with sRGB
  put_u32(out, kIntentImages);
  out.insert(out.end(), 12, 0);  // profile data, profile size, reserved
  for (std::uint32_t row = image.height; row-- > 0;) {
    const std::uint8_t* p = image.pixels.data() + row * row_bytes;
    for (std::uint32_t x = 0; x < image.width; ++x, p += 4) out.insert(out.end(), {p[2], p[1], p[0], p[3]});
  }
  return out;
}

tl::expected<RgbaImage, std::string> decode_dib(std::span<const std::uint8_t> dib) {
  using Unexpected = tl::unexpected<std::string>;
  if (dib.size() < kInfoHeaderSize) return Unexpected{"the bitmap is shorter than its header"};
  const std::uint32_t header_size = get_u32(dib, 0);
  if (header_size != kInfoHeaderSize && header_size != kV4HeaderSize && header_size != kV5HeaderSize) {
    return Unexpected{"unsupported bitmap header of " + std::to_string(header_size) + " bytes"};
  }
  if (dib.size() < header_size) return Unexpected{"the bitmap is shorter than its header"};
  const auto width = static_cast<std::int32_t>(get_u32(dib, 4));
  const auto height = static_cast<std::int32_t>(get_u32(dib, 8));
  const std::uint16_t bits = get_u16(dib, 14);
  const std::uint32_t compression = get_u32(dib, 16);
  const std::uint32_t colours_used = get_u32(dib, 32);
  if (width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
    return Unexpected{"the bitmap has no pixels"};
  }
  const bool top_down = height < 0;
  const std::uint32_t rows = static_cast<std::uint32_t>(top_down ? -height : height);
  const auto columns = static_cast<std::uint32_t>(width);

  std::uint32_t red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0;
  std::size_t offset = header_size;
  if (bits == 32 && compression == kBitfields) {
    if (header_size == kInfoHeaderSize) {
      // The three masks follow a plain info header.
      if (dib.size() < offset + 12) return Unexpected{"the bitmap's colour masks are missing"};
      red = get_u32(dib, offset);
      green = get_u32(dib, offset + 4);
      blue = get_u32(dib, offset + 8);
      offset += 12;
    } else {
      red = get_u32(dib, 40);
      green = get_u32(dib, 44);
      blue = get_u32(dib, 48);
      alpha = get_u32(dib, 52);
    }
  } else if (bits == 32 && compression == kRgb) {
    alpha = 0xFF000000;  // the fourth byte, used only when it is not zero everywhere
  } else if (!(bits == 24 && compression == kRgb)) {
    return Unexpected{"unsupported bitmap format (" + std::to_string(bits) + " bits, compression " +
                      std::to_string(compression) + ")"};
  }
  offset += std::size_t{colours_used} * 4;  // a colour table, unused at these depths

  const std::size_t pixel_size = bits / 8;
  const std::size_t stride = (std::size_t{columns} * bits + 31) / 32 * 4;
  if (stride * rows > dib.size() || offset > dib.size() - stride * rows) {
    return Unexpected{"the bitmap is shorter than its pixels"};
  }
  RgbaImage image{columns, rows, {}};
  image.pixels.resize(std::size_t{columns} * rows * 4);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint32_t source_row = top_down ? y : rows - 1 - y;
    const std::uint8_t* p = dib.data() + offset + source_row * stride;
    std::uint8_t* q = image.pixels.data() + std::size_t{y} * columns * 4;
    for (std::uint32_t x = 0; x < columns; ++x, p += pixel_size, q += 4) {
      const std::uint32_t pixel = pixel_size == 4
                                      ? get_u32(std::span{p, 4}, 0)
                                      : std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
      q[0] = channel(pixel, red, 0);
      q[1] = channel(pixel, green, 0);
      q[2] = channel(pixel, blue, 0);
      q[3] = channel(pixel, alpha, 255);
      any_alpha = any_alpha || q[3] != 0;
    }
  }
  if (!any_alpha) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

}  // namespace velno::platform
