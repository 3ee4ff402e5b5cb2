// PNG through the Windows Imaging Component, for the clipboard's registered "PNG" format.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/image.hpp"

namespace velno::platform {

/// Any thread; each call sets up COM on its thread for its own time when nothing else has.
tl::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image);
tl::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> png);

}  // namespace velno::platform
