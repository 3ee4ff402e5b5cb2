#include "platform/linux/gtk_popup_compositor.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace velno::platform::gtk_popup {

void refuse_compositor_shadow(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const long none = 0;
  XChangeProperty(x, GDK_WINDOW_XID(gdk), XInternAtom(x, "_COMPTON_SHADOW", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&none), 1);
}

void CompositorArrivals::compositor_started() {
  if (gtk_widget_get_mapped(window_)) {
    map_anew();
  } else {
    map_at_show_ = true;
  }
}

void CompositorArrivals::shown() {
  if (!map_at_show_) return;
  map_at_show_ = false;
  map_anew();
}

// A hidden window is mapped and withdrawn (nothing is painted meanwhile, and it takes no click);
// a shown one is withdrawn and shown again, which also drops a shadow judged before.
void CompositorArrivals::map_anew() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (gdk == nullptr) return;
  if (gtk_widget_get_mapped(window_)) {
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

}  // namespace velno::platform::gtk_popup
