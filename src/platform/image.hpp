// An image as the platform services exchange it (window icons, the tray icon, the clipboard),
// and a plain colour.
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

/// An opaque sRGB colour, 8 bits a channel.
struct RgbColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

}  // namespace velno::platform
