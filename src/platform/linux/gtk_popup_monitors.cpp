#include "platform/linux/gtk_popup_monitors.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace velno::platform::gtk_popup {

namespace {

// RandR lists monitors itself from this version on.
constexpr int kMonitorsMajor = 1;
constexpr int kMonitorsMinor = 5;

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  const std::int64_t s = gdk_monitor_get_scale_factor(monitor);
  return Monitor{PhysicalPosition{clamp_i32(g.x * s), clamp_i32(g.y * s)},
                 PhysicalSize{clamp_u32(g.width * s), clamp_u32(g.height * s)}, static_cast<double>(s)};
}

struct MonitorsDestroy {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// Whether the X server lists monitors itself, asked once.
bool has_randr_monitors(Display* x) {
  static const bool has = [x] {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(x, &event_base, &error_base) != False && XRRQueryVersion(x, &major, &minor) != 0 &&
           (major > kMonitorsMajor || (major == kMonitorsMajor && minor >= kMonitorsMinor));
  }();
  return has;
}

}  // namespace

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t clamp_u32(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t to_gdk(std::int32_t device, int scale) {
  const std::int64_t d = device;
  const std::int64_t s = scale > 0 ? scale : 1;
  return clamp_i32(d >= 0 ? d / s : -((-d + s - 1) / s));
}

int display_scale(GdkDisplay* display) {
  // The first monitor tells it.
  GdkMonitor* first = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return first != nullptr ? gdk_monitor_get_scale_factor(first) : 1;
}

// One round trip: GDK keeps its rectangles in its own pixels, which at a scale of 2 lose an odd
// offset or size, and learns of a change only once it has handled the server's event.
std::vector<Monitor> device_monitors(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  std::size_t primary = 0;
  const int scale = std::max(1, display_scale(display));
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    if (has_randr_monitors(x)) {
      int count = 0;
      std::unique_ptr<XRRMonitorInfo, MonitorsDestroy> infos{XRRGetMonitors(x, DefaultRootWindow(x), True, &count)};
      for (int i = 0; infos && i < count; ++i) {
        const XRRMonitorInfo& m = infos.get()[i];
        if (m.primary != False) primary = monitors.size();
        monitors.push_back(Monitor{PhysicalPosition{m.x, m.y}, PhysicalSize{clamp_u32(m.width), clamp_u32(m.height)},
                                   static_cast<double>(scale)});
      }
    }
  }
  if (monitors.empty()) {
    const int count = gdk_display_get_n_monitors(display);
    GdkMonitor* gdk_primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor == gdk_primary) primary = monitors.size();
      monitors.push_back(to_monitor(monitor));
    }
  }
  if (primary < monitors.size()) {
    const auto first = monitors.begin();
    std::rotate(first, first + static_cast<std::ptrdiff_t>(primary), first + static_cast<std::ptrdiff_t>(primary) + 1);
  }
  return monitors;
}

bool contains(const Monitor& m, double x, double y) {
  const double left = m.position.x;
  const double top = m.position.y;
  return left <= x && x < left + m.size.width && top <= y && y < top + m.size.height;
}

std::int64_t overlap(const Monitor& m, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  const std::int64_t w =
      std::min(x + width, std::int64_t{m.position.x} + m.size.width) - std::max<std::int64_t>(x, m.position.x);
  const std::int64_t h =
      std::min(y + height, std::int64_t{m.position.y} + m.size.height) - std::max<std::int64_t>(y, m.position.y);
  return w > 0 && h > 0 ? w * h : 0;
}

Result<PhysicalPosition> device_origin(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return fail(AppError::unexpected("the popup has no X window"));
  Display* x = GDK_WINDOW_XDISPLAY(window);
  int left = 0;
  int top = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(x, GDK_WINDOW_XID(window), DefaultRootWindow(x), 0, 0, &left, &top, &child) == False) {
    return fail(AppError::unexpected("the popup window is on another screen"));
  }
  return PhysicalPosition{left, top};
}

Result<DeviceFrame> device_frame(GdkWindow* window) {
  auto origin = device_origin(window);
  if (!origin) return fail(origin.error());
  ::Window root = 0;
  int left = 0;
  int top = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (XGetGeometry(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &root, &left, &top, &width, &height, &border,
                   &depth) == 0) {
    return fail(AppError::unexpected("the popup window's geometry could not be read"));
  }
  return DeviceFrame{*origin, PhysicalSize{width, height}};
}

}  // namespace velno::platform::gtk_popup
