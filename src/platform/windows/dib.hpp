// The clipboard's bitmap forms: a packed DIB (an info header, optional colour masks, then the
// rows), as CF_DIB and CF_DIBV5 carry it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/image.hpp"

namespace velno::platform {

/// A version-5 header (32 bits per pixel, BI_BITFIELDS with red, green, blue and alpha
/// masks, sRGB), then the rows bottom-up as B, G, R, A: the form CF_DIBV5 carries.
/// `image` must hold width * height * 4 bytes.
std::vector<std::uint8_t> encode_dib_v5(const RgbaImage& image);

/// Reads a packed DIB with a 40-, 108- or 124-byte header: 32 bits per pixel (BI_RGB or
/// BI_BITFIELDS) or 24 bits (BI_RGB), bottom-up or top-down. Pixels without an alpha mask, or
/// whose alpha is zero everywhere (the common 32-bit BI_RGB form), are opaque.
tl::expected<RgbaImage, std::string> decode_dib(std::span<const std::uint8_t> dib);

}  // namespace velno::platform
