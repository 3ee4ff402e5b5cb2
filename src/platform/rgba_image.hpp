// Pixels as the ports pass them: the window icon and the clipboard's images.
#pragma once

#include <cstdint>
#include <vector>

namespace velno::platform {

/// Straight (not premultiplied) RGBA, 8 bits per channel, rows top to bottom, `width * 4`
/// bytes a row.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace velno::platform
