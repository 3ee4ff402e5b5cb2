// The popup's click catcher: an input-only window just below the popup, over the popup's
// rectangle grown by its reach on every side, while the shown popup takes clicks. It takes the
// clicks X would not give the popup: beside the popup's painted pixels where no compositor runs
// (the window is cut to them), and in the band around the window that a zone grown past the
// window's edge covers, with or without a compositor. It draws nothing; GTK hands its clicks to
// the popup's window, which does nothing with them. Private to the GTK popup window.
#pragma once

#include <gtk/gtk.h>

namespace velno::platform::gtk_popup {

class ClickCatcher {
 public:
  /// `reach`: logical pixels around the popup that take its clicks with it.
  ClickCatcher(GtkWidget* popup, int reach);
  ~ClickCatcher();
  ClickCatcher(const ClickCatcher&) = delete;
  ClickCatcher& operator=(const ClickCatcher&) = delete;

  /// Whether the popup takes clicks now (its input region whole) or lets them through.
  void take_clicks(bool on);
  /// Stands where the popup is now, or is withdrawn: after the popup was mapped, unmapped,
  /// moved or resized.
  void follow();

 private:
  GtkWidget* popup_;
  int reach_;
  GdkWindow* window_ = nullptr;
  bool taking_clicks_ = false;
};

}  // namespace velno::platform::gtk_popup
