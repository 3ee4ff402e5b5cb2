#include "platform/linux/gtk_popup_outline.hpp"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace velno::platform::gtk_popup {

namespace {

// The threshold of each pixel of a 4 x 4 tile, in sixteenths of full opacity (a Bayer matrix):
// neighbouring thresholds lie far apart, so a partial opacity keeps pixels spread evenly.
constexpr int kDitherSide = 4;
constexpr int kDitherLevels = kDitherSide * kDitherSide;
constexpr std::array<std::array<std::uint8_t, kDitherSide>, kDitherSide> kDither{
    {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}}};

constexpr std::uint32_t kOpaque = 255;
// X11 coordinates and sizes are 16-bit: a larger image could not be cut to its pixels.
constexpr int kMaxSide = 32767;

bool same_rects(const std::vector<XRectangle>& a, const std::vector<XRectangle>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const XRectangle& l, const XRectangle& r) {
    return l.x == r.x && l.y == r.y && l.width == r.width && l.height == r.height;
  });
}

}  // namespace

bool kept(unsigned alpha, int x, int y) {
  const unsigned rank =
      kDither[static_cast<std::size_t>(y & (kDitherSide - 1))][static_cast<std::size_t>(x & (kDitherSide - 1))];
  // Kept above the middle of its sixteenth: alpha / 255 > (rank + 0.5) / 16.
  return alpha * 2 * kDitherLevels > (2 * rank + 1) * kOpaque;
}

// Cairo's pixels are premultiplied: a pixel of the page at half opacity holds half its colour.
// The X server would show that darker colour as it is, so a kept pixel gets its own colour back.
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
      if (alpha < kOpaque) {
        auto own = [alpha](std::uint32_t c) {
          return std::min<std::uint32_t>(kOpaque, (c * kOpaque + alpha / 2) / alpha);
        };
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

// The region is set on the X window directly: GDK would clip its own painting to a region it
// knew of, and an empty one would never be painted, nor measured, again.
PopupOutline::PopupOutline(GtkWidget* popup) : window_{popup}, screen_{gtk_widget_get_screen(popup)} {
  // Before the window's own drawing, which it replaces while the screen is not composited.
  drawing_ = g_signal_connect(window_, "draw", G_CALLBACK(&PopupOutline::on_draw), this);
  // No background: where a new region takes pixels in, the X server leaves the screen as it is
  // until a frame lands there, instead of filling them with black first.
  if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), 0 /* None */);
  }
  // Nothing is painted before the first show.
  if (!composited()) set({});
}

PopupOutline::~PopupOutline() {
  if (idle_ != 0) g_source_remove(idle_);
  g_signal_handler_disconnect(window_, drawing_);
}

bool PopupOutline::composited() const { return gdk_screen_is_composited(screen_) != FALSE; }

void PopupOutline::composited_changed() {
  schedule_whole();
  gtk_widget_queue_draw(window_);
}

void PopupOutline::mapped() { gtk_widget_queue_draw(window_); }

gboolean PopupOutline::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  return static_cast<PopupOutline*>(data)->draw(widget, cr);
}

gboolean PopupOutline::draw(GtkWidget* widget, cairo_t* cr) {
  if (measuring_) return FALSE;  // the window drawn into the image below
  if (composited()) {
    if (shaped_) schedule_whole();  // made whole once this frame is done
    return FALSE;
  }
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  const int width = gtk_widget_get_allocated_width(widget) * scale;
  const int height = gtk_widget_get_allocated_height(widget) * scale;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return FALSE;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(image, scale, scale);
  cairo_t* own = cairo_create(image);
  measuring_ = true;
  gtk_widget_draw(widget, own);
  measuring_ = false;
  cairo_destroy(own);
  // Cut before this frame reaches the window, so that a pixel the region takes in gets its
  // colour from this frame, never from one of before.
  set(keep_own_colours(image), false);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(image);
  return TRUE;
}

// Once per burst of frames, after GTK has painted them.
void PopupOutline::schedule_whole() {
  if (idle_ != 0) return;
  idle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* outline = static_cast<PopupOutline*>(data);
        outline->idle_ = 0;
        if (outline->composited()) outline->whole();
        return G_SOURCE_REMOVE;
      },
      this);
}

// The bounding region `painted` (device pixels); sent only when it changes. `repaint`: the
// pixels it takes in were cut off when last painted, so the window is painted again.
void PopupOutline::set(std::vector<XRectangle> painted, bool repaint) {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  if (shaped_ && same_rects(painted, rects_)) return;
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, painted.data(),
                          static_cast<int>(painted.size()), ShapeSet, YXBanded);
  if (repaint) gdk_window_invalidate_rect(gdk, nullptr, TRUE);
  shaped_ = true;
  rects_ = std::move(painted);
}

void PopupOutline::whole() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!shaped_ || gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  XShapeCombineMask(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeBounding, 0, 0, 0 /* None: the whole window */,
                    ShapeSet);
  gdk_window_invalidate_rect(gdk, nullptr, TRUE);
  shaped_ = false;
  rects_.clear();
}

}  // namespace velno::platform::gtk_popup
