// The window that has the keyboard focus on X11, as a paste needs to know it: the top-level
// window that holds it, that window's class, and the client (connection) that made a window.
// Callers own the display connection and trap X errors on it (a window can go away meanwhile).
#pragma once

#include <X11/Xlib.h>

#include <optional>

#include "platform/keyboard.hpp"

namespace velno::platform::x11 {

struct FocusedWindow {
  Window focus = 0;      // as the server answers it
  Window top_level = 0;  // the managed window (with WM_STATE) that holds it; else `focus` itself
  /// The focused application's own window: where a host embeds it (XEmbed: tabbed and other tab
  /// hosts), the nearest window from the focus up that has a WM_CLASS and another client than
  /// `top_level`'s made; else `top_level`.
  Window client = 0;
};

/// nullopt when no window has the focus (None or PointerRoot).
std::optional<FocusedWindow> focused_window(Display* display);

/// The window's WM_CLASS; nullopt when it has none.
std::optional<WindowClass> window_class(Display* display, Window window);

/// The client that created `id`: the server gives every client one range of resource ids, and
/// the bits outside the connection's resource mask name that range.
unsigned long client_of(Display* display, unsigned long id);

/// The client of this connection.
unsigned long own_client(Display* display);

}  // namespace velno::platform::x11
