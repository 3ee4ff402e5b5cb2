// An image as the platform services exchange it (window icons, the tray icon, the clipboard).
#pragma once

#include <cstdint>
#include <vector>

namespace velno::platform {

/// Straight (not premultiplied) RGBA pixels, row by row from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace velno::platform
