#include "platform/linux/gtk_popup_catcher.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>

#include "platform/linux/gtk_popup_monitors.hpp"

namespace velno::platform::gtk_popup {

ClickCatcher::ClickCatcher(GtkWidget* popup, int reach) : popup_{popup}, reach_{std::max(0, reach)} {
  GdkWindowAttr attributes{};
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_TEMP;
  attributes.override_redirect = TRUE;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK;
  attributes.width = 1;
  attributes.height = 1;
  window_ = gdk_window_new(gdk_screen_get_root_window(gtk_widget_get_screen(popup)), &attributes, GDK_WA_NOREDIR);
  gdk_window_set_user_data(window_, popup);
}

ClickCatcher::~ClickCatcher() {
  gdk_window_set_user_data(window_, nullptr);
  gdk_window_destroy(window_);
}

void ClickCatcher::take_clicks(bool on) {
  taking_clicks_ = on;
  follow();
}

void ClickCatcher::follow() {
  GdkWindow* popup = gtk_widget_get_window(popup_);
  if (popup == nullptr || !taking_clicks_ || !gtk_widget_get_mapped(popup_)) {
    if (gdk_window_is_visible(window_) != FALSE) gdk_window_hide(window_);
    return;
  }
  auto frame = device_frame(popup);
  if (!frame || frame->size.width == 0 || frame->size.height == 0) return;
  const std::int64_t reach = std::int64_t{reach_} * std::max(1, gtk_widget_get_scale_factor(popup_));
  // Stacked before it is mapped: never over the popup, where the page's own pixels take clicks.
  XWindowChanges changes{};
  changes.x = clamp_i32(frame->origin.x - reach);
  changes.y = clamp_i32(frame->origin.y - reach);
  changes.width = clamp_i32(std::int64_t{frame->size.width} + 2 * reach);
  changes.height = clamp_i32(std::int64_t{frame->size.height} + 2 * reach);
  changes.sibling = GDK_WINDOW_XID(popup);
  changes.stack_mode = Below;
  XConfigureWindow(GDK_WINDOW_XDISPLAY(popup), GDK_WINDOW_XID(window_),
                   CWX | CWY | CWWidth | CWHeight | CWSibling | CWStackMode, &changes);
  if (gdk_window_is_visible(window_) == FALSE) gdk_window_show_unraised(window_);
}

}  // namespace velno::platform::gtk_popup
