// What the popup window does for particular compositing managers: no shadow asked of picom and
// compton, and xcompmgr made to judge the window's alpha channel anew. Private to the GTK popup
// window.
#pragma once

#include <gtk/gtk.h>

namespace velno::platform::gtk_popup {

/// picom draws a shadow under every window by default, for a shaped or transparent one the
/// shadow of its whole rectangle: asks it (and compton before it) for none. A realized window.
void refuse_compositor_shadow(GtkWidget* window);

/// Works around xcompmgr 1.1.8, which judges a window's alpha channel only when it maps it: a
/// window it first met unmapped and that was configured before its next map is taken for an
/// opaque one, and with client-side shadows (-c) it keeps that window's shadow, a dark square
/// the size of the whole window behind what the page paints. So the window is mapped once for
/// every compositor that arrives: at creation, for one already running; when one starts, for it.
class CompositorArrivals {
 public:
  explicit CompositorArrivals(GtkWidget* window) : window_{window} {}

  /// At creation, before anything moves or resizes the window.
  void created() { map_anew(); }
  /// A compositor started. It owns its selection before it looks at the windows: a hidden
  /// window mapped now may pass unseen, so a hidden one is mapped again at its next show.
  void compositor_started();
  /// After the window was shown.
  void shown();

 private:
  void map_anew();

  GtkWidget* window_;
  bool map_at_show_ = false;  // a compositor came while the window was hidden
};

}  // namespace velno::platform::gtk_popup
