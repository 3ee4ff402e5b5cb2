// The brand mark drawn at the sizes docks and window switchers ask for, as the PNG files of
// icons/hicolor (made by icons/make_icons.py from the same drawing as the 32 x 32 default
// icon), embedded at build time.
#pragma once

#include <cstdint>
#include <span>

namespace velno::platform {

struct IconFile {
  unsigned size = 0;  // width and height in pixels
  std::span<const std::uint8_t> png;
};

/// Every embedded size but 32, smallest first. Any thread.
std::span<const IconFile> window_icon_files();

}  // namespace velno::platform
