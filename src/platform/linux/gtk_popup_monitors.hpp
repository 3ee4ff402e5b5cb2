// The popup window's monitors and places as the X server has them, in device pixels: RandR's
// monitor list (GDK's rectangles, multiplied back, without RandR 1.5) and the window's frame.
// Private to the GTK popup window.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <vector>

#include "error.hpp"
#include "platform/popup_window.hpp"

namespace velno::platform::gtk_popup {

std::int32_t clamp_i32(std::int64_t value);
std::uint32_t clamp_u32(std::int64_t value);

/// Device pixels to GDK's own, `scale` device pixels each, rounding toward minus infinity.
std::int32_t to_gdk(std::int32_t device, int scale);

/// GDK's scale (GDK_SCALE): one value for every monitor on X11.
int display_scale(GdkDisplay* display);

/// The active monitors, the primary one first, asked of the X server at each call.
std::vector<Monitor> device_monitors(GdkDisplay* display);

bool contains(const Monitor& m, double x, double y);

/// Device pixels of `m` that the rectangle at (x, y) of `width` x `height` covers.
std::int64_t overlap(const Monitor& m, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);

/// Where the X server has `window`'s top-left corner, in device pixels of the root window.
Result<PhysicalPosition> device_origin(GdkWindow* window);

struct DeviceFrame {
  PhysicalPosition origin;
  PhysicalSize size;
};

/// `window`'s place and size as the X server has them (GDK's would be rounded to its scale).
Result<DeviceFrame> device_frame(GdkWindow* window);

}  // namespace velno::platform::gtk_popup
