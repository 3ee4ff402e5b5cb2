#include "window_background.hpp"

#include <gtest/gtest.h>

namespace velno {
namespace {

using platform::RgbColour;

// The pages' canvas token in sRGB: oklch(98.6% .006 95) light, oklch(21.5% .007 150) dark.
constexpr RgbColour kLight{252, 250, 246};
constexpr RgbColour kDark{23, 26, 24};

TEST(WindowBackground, IsThePagesCanvasOfTheSavedTheme) {
  struct Case {
    const char* name;
    Theme theme;
    bool desktop_prefers_dark;
    RgbColour want;
  };
  const Case cases[] = {
      {"light on a dark desktop", Theme::light, true, kLight},
      {"light", Theme::light, false, kLight},
      {"dark on a light desktop", Theme::dark, false, kDark},
      {"dark", Theme::dark, true, kDark},
      {"system on a dark desktop", Theme::system, true, kDark},
      {"system on a light desktop", Theme::system, false, kLight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(page_canvas_colour(c.theme, c.desktop_prefers_dark), c.want);
  }
}

}  // namespace
}  // namespace velno
