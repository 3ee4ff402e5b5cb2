// The popup window's drawing while no compositing manager runs. The X server then shows the
// window's pixels as they are, and a transparent pixel shows black: the window would stand as a
// dark square over whatever lies below, all day. So each frame is drawn first into an image of
// its own, where every pixel is kept in its own colour or dropped, and the window's X Shape
// bounding region is cut to the kept pixels before the frame reaches the window (empty when the
// page paints nothing); while the screen is composited, the window is whole and the compositor
// blends it. Private to the GTK popup window.
#pragma once

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <vector>

namespace velno::platform::gtk_popup {

/// Keeps a pixel of opacity `alpha` (0..255) at (x, y) through a 4 x 4 ordered threshold: a
/// layer at 40 % opacity keeps about 40 % of its pixels, spread evenly, and an opaque pixel is
/// always kept.
bool kept(unsigned alpha, int x, int y);

/// Gives every kept pixel of the premultiplied ARGB32 `image` its own colour at full opacity and
/// makes every other one fully transparent; answers the kept pixels as X rectangles in YX bands.
std::vector<XRectangle> keep_own_colours(cairo_surface_t* image);

class PopupOutline {
 public:
  /// `popup`: the realized popup window, which it draws from now on.
  explicit PopupOutline(GtkWidget* popup);
  ~PopupOutline();
  PopupOutline(const PopupOutline&) = delete;
  PopupOutline& operator=(const PopupOutline&) = delete;

  bool composited() const;
  /// A compositor started or ended.
  void composited_changed();
  /// The window was mapped again: the X server may show the pixels kept from before the hide,
  /// cut to the outline of then, while the page may have changed meanwhile.
  void mapped();

 private:
  static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data);
  gboolean draw(GtkWidget* widget, cairo_t* cr);
  void schedule_whole();
  void set(std::vector<XRectangle> painted, bool repaint = true);
  void whole();

  GtkWidget* window_;
  GdkScreen* screen_;
  gulong drawing_ = 0;
  guint idle_ = 0;
  bool measuring_ = false;         // the window is being drawn into the image
  bool shaped_ = false;            // a bounding region is set; else the window is whole
  std::vector<XRectangle> rects_;  // the region set, when shaped
};

}  // namespace velno::platform::gtk_popup
