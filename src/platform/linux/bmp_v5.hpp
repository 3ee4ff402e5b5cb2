// The bitmap form of a clipboard image on X11 ("image/bmp"): a BMP file whose info header is
// the version-5 header with an alpha mask, the same pixels the Windows CF_DIBV5 format carries.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clipboard.hpp"

namespace velno::platform {

/// A BMP file: file header, 124-byte version-5 info header (32 bits per pixel, BI_BITFIELDS
/// with red, green, blue and alpha masks, sRGB), then the rows bottom-up as B, G, R, A.
/// `image` must hold width * height * 4 bytes.
std::vector<std::uint8_t> encode_bmp_v5(const RgbaImage& image);

}  // namespace velno::platform
