#include "window_background.hpp"

namespace velno {

namespace {

// The pages' canvas token, oklch(98.6% .006 95) and oklch(21.5% .007 150), in sRGB.
constexpr platform::RgbColour kLightCanvas{252, 250, 246};
constexpr platform::RgbColour kDarkCanvas{23, 26, 24};

}  // namespace

platform::RgbColour page_canvas_colour(Theme theme, bool desktop_prefers_dark) {
  switch (theme) {
    case Theme::light: return kLightCanvas;
    case Theme::dark: return kDarkCanvas;
    case Theme::system: return desktop_prefers_dark ? kDarkCanvas : kLightCanvas;
  }
  return kLightCanvas;
}

}  // namespace velno
