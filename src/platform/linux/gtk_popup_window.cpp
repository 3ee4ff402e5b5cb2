#include "platform/linux/gtk_popup_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log.hpp"
#include "platform/linux/loop_call.hpp"

namespace velno::platform {

namespace {

constexpr std::string_view kTarget = "velno_lib::popup";

struct RegionDestroy {
  void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionDestroy>;

AppError missing_window() { return AppError::unexpected("the popup window does not exist"); }

std::int32_t clamp_i32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::uint32_t clamp_u32(std::int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// GDK measures in its own pixels, `scale` device pixels each (GDK_SCALE; one value for every
// monitor on X11). Device pixels to GDK pixels round toward minus infinity.
std::int32_t to_gdk(std::int32_t device, int scale) {
  const std::int64_t d = device;
  const std::int64_t s = scale > 0 ? scale : 1;
  return clamp_i32(d >= 0 ? d / s : -((-d + s - 1) / s));
}

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle g{};
  gdk_monitor_get_geometry(monitor, &g);
  const std::int64_t s = gdk_monitor_get_scale_factor(monitor);
  return Monitor{PhysicalPosition{clamp_i32(g.x * s), clamp_i32(g.y * s)},
                 PhysicalSize{clamp_u32(g.width * s), clamp_u32(g.height * s)}, static_cast<double>(s)};
}

int display_scale(GdkDisplay* display) {
  // X11 has one scale for the whole screen; the first monitor tells it.
  GdkMonitor* first = gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
  return first != nullptr ? gdk_monitor_get_scale_factor(first) : 1;
}

struct MonitorsDestroy {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// Whether the X server lists monitors itself (RandR 1.5), asked once.
bool has_randr_monitors(Display* x) {
  static const bool has = [x] {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(x, &event_base, &error_base) != False && XRRQueryVersion(x, &major, &minor) != 0 &&
           (major > 1 || (major == 1 && minor >= 5));
  }();
  return has;
}

// The active monitors in device pixels, the primary one first, asked of the X server at each
// call (one round trip): GDK keeps its rectangles in its own pixels, which at a scale of 2 lose
// an odd offset or size, and learns of a change only once it has handled the server's event.
// Without RandR 1.5, GDK's rectangles multiplied back.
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

// Device pixels of `m` that the rectangle at (x, y) of `width` x `height` covers.
std::int64_t overlap(const Monitor& m, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  const std::int64_t w =
      std::min(x + width, std::int64_t{m.position.x} + m.size.width) - std::max<std::int64_t>(x, m.position.x);
  const std::int64_t h =
      std::min(y + height, std::int64_t{m.position.y} + m.size.height) - std::max<std::int64_t>(y, m.position.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Where the X server has `window`'s top-left corner, in device pixels of the root window.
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

Result<GdkDisplay*> default_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail(AppError::unexpected("no display is open"));
  return display;
}

// Without a compositor a pixel is either on the screen, in the colour the X server finds in the
// window, or not at all: nothing blends a half-transparent one with what lies below. A pixel is
// kept where its opacity passes this 4 x 4 ordered threshold, so that a layer at 40 % opacity
// keeps about 40 % of its pixels, spread evenly: a fade in the page shows as a screen-door fade
// in the page's own colours, and an opaque pixel is always kept.
constexpr std::array<std::array<std::uint8_t, 4>, 4> kDither{
    {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};

bool kept(std::uint32_t alpha, int x, int y) {
  const std::uint32_t rank = kDither[static_cast<std::size_t>(y & 3)][static_cast<std::size_t>(x & 3)];
  return alpha * 32 > (2 * rank + 1) * 255;
}

// Cairo's pixels are premultiplied: a pixel of the page at half opacity holds half its colour.
// The X server would show that darker colour as it is, so a kept pixel gets its own colour back
// and full opacity; every other pixel becomes fully transparent. Answers the kept pixels as X
// rectangles in YX bands (one band per run of equal rows).
std::vector<XRectangle> keep_own_colours(cairo_surface_t* image) {
  cairo_surface_flush(image);
  auto* data = cairo_image_surface_get_data(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::vector<XRectangle> rects;
  std::size_t band = 0;  // where the band of the row before starts in `rects`
  std::vector<std::pair<int, int>> runs;
  std::vector<std::pair<int, int>> last_runs;
  for (int y = 0; data != nullptr && y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    runs.clear();
    int start = -1;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = row[x];
      const std::uint32_t alpha = pixel >> 24;
      if (!kept(alpha, x, y)) {
        row[x] = 0;
        if (start >= 0) runs.emplace_back(start, x);
        start = -1;
        continue;
      }
      if (alpha < 255) {
        auto own = [alpha](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + alpha / 2) / alpha); };
        row[x] = 0xFF000000U | own((pixel >> 16) & 0xFF) << 16 | own((pixel >> 8) & 0xFF) << 8 | own(pixel & 0xFF);
      }
      if (start < 0) start = x;
    }
    if (start >= 0) runs.emplace_back(start, width);
    if (!runs.empty() && runs == last_runs) {
      for (std::size_t i = band; i < rects.size(); ++i) ++rects[i].height;
      continue;
    }
    band = rects.size();
    for (const auto& [from, to] : runs) {
      rects.push_back(
          XRectangle{static_cast<short>(from), static_cast<short>(y), static_cast<unsigned short>(to - from), 1});
    }
    last_runs.swap(runs);
  }
  cairo_surface_mark_dirty(image);
  return rects;
}

// Works around xcompmgr 1.1.8, which judges a window's alpha channel only when it maps it: a
// window it first met unmapped and that was configured before its next map is taken for an
// opaque one, and with client-side shadows (-c) it keeps that window's shadow, a dark square the
// size of the whole window behind what the page paints. So the window is mapped once for every
// compositor that arrives: at creation, for one already running; when one starts, for it.
// A hidden window is mapped and withdrawn (nothing is painted meanwhile, and it takes no click);
// a shown one is withdrawn and shown again, which also drops a shadow judged before.
void map_for_compositor(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr) return;
  if (gtk_widget_get_mapped(window)) {
    gdk_window_hide(gdk);
    // Raised only once mapped: a restack between the two would have the shadow judged anew.
    gdk_window_show_unraised(gdk);
    gdk_window_raise(gdk);
  } else {
    // GTK withdraws the window again, should the map event reach it after this.
    gdk_window_show_unraised(gdk);
    gdk_window_hide(gdk);
  }
}

bool same_rects(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const XRectangle& l, const XRectangle& r) {
    return l.x == r.x && l.y == r.y && l.width == r.width && l.height == r.height;
  });
}

}  // namespace

// Without a compositing manager the X server shows the window's pixels as they are, and a
// transparent pixel shows black: the window would stand as a dark square over whatever lies
// below, all day. So while the screen is not composited, each frame is drawn first into an
// image of its own, where every pixel is kept in its own colour or dropped (keep_own_colours),
// and the window's X Shape bounding region is cut to the kept pixels before the frame reaches
// the window (empty when the page paints nothing); while it is composited, the window is whole
// and the compositor blends it. The screen's "composited-changed" follows a compositor starting
// or ending. The region is set on the X window directly: GDK would clip its own painting to a
// region it knew of, and an empty one would never be painted, nor measured, again.
//
// X gives a window the pointer only where both its bounding and its input regions cover it, so
// the cut window takes no click beside the page's pixels, also while the popup should take them
// all. A catcher, an input-only window of the popup's size just below it, takes those clicks
// then, drawing nothing; GTK hands them to the popup's window, which does nothing with them, as
// it does with a click on a transparent pixel of a composited screen.
struct GtkPopupWindow::Outline {
  explicit Outline(GtkWidget* popup) : window{popup}, screen{gtk_widget_get_screen(popup)} {
    drawing = g_signal_connect(window, "draw", G_CALLBACK(&Outline::on_draw), this);
    mapped = g_signal_connect_after(window, "map-event", G_CALLBACK(&Outline::on_mapped), this);
    // At the hide itself, not when the X server reports it: no click is caught meanwhile.
    unmapped = g_signal_connect_after(window, "unmap", G_CALLBACK(&Outline::on_unmapped), this);
    // Before GTK's own handler, which ends the emission.
    configured = g_signal_connect(window, "configure-event", G_CALLBACK(&Outline::on_configured), this);
    composited = g_signal_connect(screen, "composited-changed", G_CALLBACK(&Outline::on_composited_changed), this);
    GdkWindowAttr attributes{};
    attributes.wclass = GDK_INPUT_ONLY;
    attributes.window_type = GDK_WINDOW_TEMP;
    attributes.override_redirect = TRUE;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK;
    attributes.width = 1;
    attributes.height = 1;
    catcher = gdk_window_new(gdk_screen_get_root_window(screen), &attributes, GDK_WA_NOREDIR);
    gdk_window_set_user_data(catcher, window);
    // No background: where a new region takes pixels in, the X server leaves the screen as it
    // is until the frame lands there, instead of filling them with black first.
    if (GdkWindow* gdk = gtk_widget_get_window(window); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
      XSetWindowBackgroundPixmap(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), 0 /* None */);
    }
    // Nothing is painted before the first show.
    if (!composited_now()) set({});
  }
  ~Outline() {
    if (idle != 0) g_source_remove(idle);
    g_signal_handler_disconnect(window, drawing);
    g_signal_handler_disconnect(window, mapped);
    g_signal_handler_disconnect(window, unmapped);
    g_signal_handler_disconnect(window, configured);
    g_signal_handler_disconnect(screen, composited);
    gdk_window_set_user_data(catcher, nullptr);
    gdk_window_destroy(catcher);
  }
  Outline(const Outline&) = delete;
  Outline& operator=(const Outline&) = delete;

  bool composited_now() const { return gdk_screen_is_composited(screen) != FALSE; }

  // Runs before the window's own drawing, which it replaces while the screen is not composited.
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* outline = static_cast<Outline*>(data);
    if (outline->measuring) return FALSE;  // the window drawn into the image below
    if (outline->composited_now()) {
      if (outline->shaped) outline->schedule();  // made whole once this frame is done
      return FALSE;
    }
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
    const int width = gtk_widget_get_allocated_width(widget) * scale;
    const int height = gtk_widget_get_allocated_height(widget) * scale;
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return FALSE;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_set_device_scale(image, scale, scale);
    cairo_t* own = cairo_create(image);
    outline->measuring = true;
    gtk_widget_draw(widget, own);
    outline->measuring = false;
    cairo_destroy(own);
    // Cut before this frame reaches the window: a pixel the region takes in gets its colour
    // from this very frame, never from one of before.
    outline->set(keep_own_colours(image), false);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
    return TRUE;
  }

  // Shown again: the X server may show the pixels kept from before the hide, cut to the outline
  // of then, while the page may have changed meanwhile. Painted and cut afresh.
  static gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    gtk_widget_queue_draw(widget);
    static_cast<Outline*>(data)->follow();
    return FALSE;
  }

  static void on_unmapped(GtkWidget*, gpointer data) { static_cast<Outline*>(data)->follow(); }

  static gboolean on_configured(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Outline*>(data)->follow();
    return FALSE;
  }

  static void on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* outline = static_cast<Outline*>(data);
    if (gdk_screen_is_composited(screen) != FALSE) {
      // A compositor owns its selection before it looks at the windows: a hidden window mapped
      // now may pass unseen, and one moved while hidden gets its shadow judged then. Mapped
      // again at its next show instead, when the compositor surely watches.
      if (gtk_widget_get_mapped(outline->window)) {
        map_for_compositor(outline->window);
      } else {
        outline->map_at_show = true;
      }
    }
    outline->follow();
    outline->schedule();
    gtk_widget_queue_draw(outline->window);
  }

  // Once per burst of frames, after GTK has painted them.
  void schedule() {
    if (idle == 0) idle = g_idle_add(&Outline::run, this);
  }

  static gboolean run(gpointer data) {
    auto* outline = static_cast<Outline*>(data);
    outline->idle = 0;
    if (outline->composited_now()) outline->whole();
    return G_SOURCE_REMOVE;
  }

  // The bounding region `painted` (device pixels); sent only when it changes. `repaint`: the
  // pixels it takes in were cut off when last painted, so the window is painted again.
  void set(std::vector<XRectangle> painted, bool repaint = true) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
    if (shaped && same_rects(painted, rects)) return;
    XShapeCombineRectangles(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0,
                            painted.data(), static_cast<int>(painted.size()), ShapeSet, YXBanded);
    if (repaint) gdk_window_invalidate_rect(gdk, nullptr, TRUE);
    shaped = true;
    rects = std::move(painted);
  }

  void whole() {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!shaped || gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
    XShapeCombineMask(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk)), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0,
                      0 /* None: the whole window */, ShapeSet);
    gdk_window_invalidate_rect(gdk, nullptr, TRUE);
    shaped = false;
    rects.clear();
  }

  // Whether the popup takes clicks now (its input region whole) or lets them through.
  void take_clicks(bool on) {
    taking_clicks = on;
    follow();
  }

  // The catcher stands over the popup's rectangle, just below it, while the shown popup takes
  // clicks on a screen that is not composited; otherwise it is withdrawn.
  void follow() {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr || !taking_clicks || !gtk_widget_get_mapped(window) || composited_now()) {
      if (gdk_window_is_visible(catcher) != FALSE) gdk_window_hide(catcher);
      return;
    }
    // The X server's own place and size, in device pixels: GDK's would be rounded to its scale.
    Display* x = GDK_WINDOW_XDISPLAY(gdk);
    const Window popup = GDK_WINDOW_XID(gdk);
    Window root = 0;
    Window child = 0;
    int left = 0;
    int top = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(x, popup, &root, &left, &top, &width, &height, &border, &depth) == 0 ||
        XTranslateCoordinates(x, popup, root, 0, 0, &left, &top, &child) == 0 || width == 0 || height == 0) {
      return;
    }
    // Stacked before it is mapped: never over the popup, where the page's own pixels take clicks.
    XWindowChanges changes{};
    changes.x = left;
    changes.y = top;
    changes.width = static_cast<int>(width);
    changes.height = static_cast<int>(height);
    changes.sibling = popup;
    changes.stack_mode = Below;
    XConfigureWindow(x, GDK_WINDOW_XID(catcher), CWX | CWY | CWWidth | CWHeight | CWSibling | CWStackMode, &changes);
    if (gdk_window_is_visible(catcher) == FALSE) gdk_window_show_unraised(catcher);
  }

  GtkWidget* window;
  GdkScreen* screen;
  GdkWindow* catcher = nullptr;
  gulong drawing = 0;
  gulong mapped = 0;
  gulong unmapped = 0;
  gulong configured = 0;
  gulong composited = 0;
  guint idle = 0;
  bool measuring = false;
  bool map_at_show = false;       // a compositor came while the window was hidden
  bool shaped = false;            // a bounding region is set; else the window is whole
  bool taking_clicks = false;     // the input region is whole
  std::vector<XRectangle> rects;  // the region set, when shaped
};

GtkPopupWindow::GtkPopupWindow(MainLoop& main_loop) : main_loop_{main_loop}, loop_thread_{std::this_thread::get_id()} {}

GtkPopupWindow::~GtkPopupWindow() {
  if (monitors_signal_ != 0) g_signal_handler_disconnect(monitors_screen_, monitors_signal_);
}

void GtkPopupWindow::monitors_changed() {
  std::function<void()> changed;
  {
    std::lock_guard lock{monitors_changed_mutex_};
    changed = monitors_changed_;
  }
  if (changed) changed();
}

void GtkPopupWindow::set_view_factory(ViewFactory make_view) { make_view_ = std::move(make_view); }

template <class F>
auto GtkPopupWindow::on_loop(F work) {
  return call_on_loop(main_loop_, loop_thread_, std::move(work), kLoopLimit);
}

bool GtkPopupWindow::exists() const { return created_.load(); }

Result<GtkWidget*> GtkPopupWindow::window_now() const {
  if (window_ == nullptr) return fail(missing_window());
  return window_;
}

Result<void> GtkPopupWindow::create(const PopupSpec& spec) {
  return on_loop([this, spec]() -> Result<void> { return create_now(spec); });
}

Result<void> GtkPopupWindow::create_now(const PopupSpec& spec) {
  if (window_ != nullptr) return {};
  if (!make_view_) return fail(AppError::unexpected("the popup window has no page source"));
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return fail(AppError::unexpected("no display is open"));
  // Placing an unmanaged window where we want it is an X11 matter; other GDK backends refuse.
  if (!GDK_IS_X11_SCREEN(screen)) return fail(AppError::unexpected("the popup window needs an X11 display"));

  // A popup-type window is override-redirect: the window manager does not manage it, so it
  // never gives it the focus, frames it or lists it in a taskbar. The hints below say the same
  // to compositors and to anything that reads them.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  const std::string title{spec.title};
  gtk_window_set_title(gtk_window, title.c_str());
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_resizable(gtk_window, FALSE);
  gtk_window_set_deletable(gtk_window, FALSE);
  gtk_window_set_keep_above(gtk_window, TRUE);
  gtk_window_set_accept_focus(gtk_window, FALSE);
  gtk_window_set_focus_on_map(gtk_window, FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     return TRUE;  // never closed
                   }),
                   nullptr);

  // Transparent where the page draws nothing: a 32-bit visual before the window is realized,
  // no window background; a compositor makes it show through (without one, see Outline).
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba != nullptr) {
    gtk_widget_set_visual(window, rgba);
  } else {
    log::debug(kTarget, "no RGBA visual; the popup window is opaque");
  }
  gtk_widget_set_app_paintable(window, TRUE);

  GtkWidget* view = make_view_(spec.page);
  if (view == nullptr) {
    gtk_widget_destroy(window);
    return fail(AppError::unexpected("the popup page's view could not be made"));
  }
  if (WEBKIT_IS_WEB_VIEW(view)) {
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  // The size request, not a default size: a web view asks for at least 200 px of height and
  // the window would follow that instead.
  const int width = static_cast<int>(std::min<std::uint32_t>(spec.width, 32767));
  const int height = static_cast<int>(std::min<std::uint32_t>(spec.height, 32767));
  gtk_widget_set_size_request(view, width, height);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  // Realized but unmapped: the window has its X window (for geometry and the input and
  // bounding regions) while it stays hidden.
  gtk_widget_realize(window);
  // Made letting clicks through: the first show maps a window that takes no click, instead of
  // one that takes them all until its click-through request follows.
  if (gdk_display_supports_input_shapes(gtk_widget_get_display(window)) != FALSE) {
    RegionPtr empty{cairo_region_create()};
    gtk_widget_input_shape_combine_region(window, empty.get());
  }

  window_ = window;
  outline_ = std::make_unique<Outline>(window);
  // GDK tells of a monitor added, removed, moved or resized once it has handled RandR's event.
  monitors_screen_ = screen;
  monitors_signal_ = g_signal_connect_swapped(
      screen, "monitors-changed", G_CALLBACK(+[](GtkPopupWindow* self) { self->monitors_changed(); }), this);
  // picom draws a shadow under every window by default, for a shaped or transparent one the
  // shadow of its whole rectangle; this property asks it (and compton before it) for none.
  {
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    const long none = 0;
    XChangeProperty(x, GDK_WINDOW_XID(gtk_widget_get_window(window)), XInternAtom(x, "_COMPTON_SHADOW", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&none), 1);
  }
  // Mapped and withdrawn once before anything moves or resizes it (see map_for_compositor).
  // Nothing shows meanwhile: nothing is painted yet (without a compositor the outline is empty
  // too) and the window takes no click.
  map_for_compositor(window);
  created_.store(true);
  return {};
}

Result<void> GtkPopupWindow::show() {
  return on_loop([this]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    gtk_widget_show(*window);
    if (outline_ && outline_->map_at_show) {
      outline_->map_at_show = false;
      map_for_compositor(*window);
    }
    // Over every other window, also when it was shown already.
    gdk_window_raise(gtk_widget_get_window(*window));
    return {};
  });
}

Result<void> GtkPopupWindow::hide() {
  return on_loop([this]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    gtk_widget_hide(*window);
    return {};
  });
}

Result<bool> GtkPopupWindow::is_visible() {
  return on_loop([this]() -> Result<bool> {
    auto window = window_now();
    if (!window) return fail(window.error());
    return gtk_widget_get_visible(*window) != FALSE;
  });
}

Result<PhysicalPosition> GtkPopupWindow::outer_position() {
  return on_loop([this]() -> Result<PhysicalPosition> {
    auto window = window_now();
    if (!window) return fail(window.error());
    // Asks the X server: the place the window really has, not the one last asked for, in
    // device pixels (GDK's origin would lose an odd one at a scale of 2).
    return device_origin(gtk_widget_get_window(*window));
  });
}

Result<PhysicalSize> GtkPopupWindow::outer_size() {
  return on_loop([this]() -> Result<PhysicalSize> {
    auto window = window_now();
    if (!window) return fail(window.error());
    // No frame: the window is all there is of it.
    GdkWindow* gdk = gtk_widget_get_window(*window);
    const std::int64_t s = gtk_widget_get_scale_factor(*window);
    return PhysicalSize{clamp_u32(gdk_window_get_width(gdk) * s), clamp_u32(gdk_window_get_height(gdk) * s)};
  });
}

Result<void> GtkPopupWindow::set_position(PhysicalPosition position) {
  return on_loop([this, position]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    const int s = gtk_widget_get_scale_factor(*window);
    const int x = to_gdk(position.x, s);
    const int y = to_gdk(position.y, s);
    gtk_window_move(GTK_WINDOW(*window), x, y);
    GdkWindow* gdk = gtk_widget_get_window(*window);
    // GTK keeps a hidden window's new place for its next show; moving the X window now as well
    // keeps outer_position truthful meanwhile.
    if (!gtk_widget_get_mapped(*window)) gdk_window_move(gdk, x, y);
    // GDK places in its own pixels: at a scale of 2 an odd device pixel is one to the left or
    // above. The X window is moved to the very pixel; GTK keeps its request, which it would
    // send again only were the place asked for to change.
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk) && (x * s != position.x || y * s != position.y)) {
      XMoveWindow(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), position.x, position.y);
    }
    return {};
  });
}

Result<double> GtkPopupWindow::scale_factor() {
  return on_loop([this]() -> Result<double> {
    auto window = window_now();
    if (!window) return fail(window.error());
    return static_cast<double>(gtk_widget_get_scale_factor(*window));
  });
}

Result<CursorPosition> GtkPopupWindow::cursor_position() {
  return on_loop([]() -> Result<CursorPosition> {
    auto display = default_display();
    if (!display) return fail(display.error());
    GdkSeat* seat = gdk_display_get_default_seat(*display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail(AppError::unexpected("the display has no pointer"));
    double x = 0.0;
    double y = 0.0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    const double s = display_scale(*display);
    return CursorPosition{x * s, y * s};
  });
}

Result<std::optional<Monitor>> GtkPopupWindow::monitor_at(CursorPosition point) {
  return on_loop([point]() -> Result<std::optional<Monitor>> {
    auto display = default_display();
    if (!display) return fail(display.error());
    // None for a point that lies on no monitor (not the nearest one, as GDK would answer).
    for (const Monitor& m : device_monitors(*display)) {
      if (contains(m, point.x, point.y)) return std::optional<Monitor>{m};
    }
    return std::optional<Monitor>{};
  });
}

Result<std::optional<Monitor>> GtkPopupWindow::current_monitor() {
  return on_loop([this]() -> Result<std::optional<Monitor>> {
    auto window = window_now();
    if (!window) return fail(window.error());
    GdkWindow* gdk = gtk_widget_get_window(*window);
    auto origin = device_origin(gdk);
    if (!origin) return fail(origin.error());
    const std::int64_t s = gtk_widget_get_scale_factor(*window);
    const std::int64_t width = gdk_window_get_width(gdk) * s;
    const std::int64_t height = gdk_window_get_height(gdk) * s;
    // The monitor that shows most of the window; none when it stands on none.
    std::optional<Monitor> best;
    std::int64_t best_area = 0;
    for (const Monitor& m : device_monitors(gtk_widget_get_display(*window))) {
      const std::int64_t area = overlap(m, origin->x, origin->y, width, height);
      if (area > best_area) {
        best = m;
        best_area = area;
      }
    }
    return best;
  });
}

Result<std::optional<Monitor>> GtkPopupWindow::primary_monitor() {
  return on_loop([]() -> Result<std::optional<Monitor>> {
    auto display = default_display();
    if (!display) return fail(display.error());
    // The one marked primary, else the first.
    std::vector<Monitor> monitors = device_monitors(*display);
    if (monitors.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitors.front()};
  });
}

void GtkPopupWindow::watch_monitors(std::function<void()> changed) {
  std::lock_guard lock{monitors_changed_mutex_};
  monitors_changed_ = std::move(changed);
}

Result<void> GtkPopupWindow::set_click_through(bool on) {
  return on_loop([this, on]() -> Result<void> {
    auto window = window_now();
    if (!window) return fail(window.error());
    if (gdk_display_supports_input_shapes(gtk_widget_get_display(*window)) == FALSE) {
      return fail(AppError::unexpected("the X server has no input shapes (SHAPE 1.1)"));
    }
    // An empty input region: every pointer event goes to whatever lies below. No region at all
    // gives the whole window back. GTK keeps it and applies it again if the window is remade.
    if (on) {
      RegionPtr empty{cairo_region_create()};
      gtk_widget_input_shape_combine_region(*window, empty.get());
    } else {
      gtk_widget_input_shape_combine_region(*window, nullptr);
    }
    if (outline_) outline_->take_clicks(!on);
    return {};
  });
}

}  // namespace velno::platform
