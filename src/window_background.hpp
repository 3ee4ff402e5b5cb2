// The main window's colour before its page has painted: the page's own canvas colour for the
// saved theme, so that a dark page never opens on a light frame. The host applies it.
#pragma once

#include "platform/image.hpp"
#include "settings.hpp"

namespace velno {

/// The canvas colour the page will paint for `theme`; "system" follows whether the desktop
/// asks for dark colours, as the page's own colour-scheme query does.
platform::RgbColour page_canvas_colour(Theme theme, bool desktop_prefers_dark);

}  // namespace velno
