#include "platform/linux/x11_focus.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <deque>
#include <utility>

namespace velno::platform::x11 {
namespace {

bool is_managed(Display* display, Window window) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &left, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type != 0;
}

/// The parent of `window`, 0 at the root or when the window is gone.
Window parent_of(Display* display, Window window, Window& root) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  if (children != nullptr) XFree(children);
  return parent;
}

/// The first managed window under `frame` (a window manager's frame holds its client).
std::optional<Window> managed_below(Display* display, Window frame) {
  std::deque<std::pair<Window, int>> queue{{frame, 0}};
  while (!queue.empty()) {
    const auto [window, depth] = queue.front();
    queue.pop_front();
    if (is_managed(display, window)) return window;
    if (depth >= 3) continue;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) continue;
    for (unsigned int i = 0; i < count; ++i) queue.emplace_back(children[i], depth + 1);
    if (children != nullptr) XFree(children);
  }
  return std::nullopt;
}

bool has_class(Display* display, Window window) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) == 0) return false;
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return true;
}

}  // namespace

std::optional<FocusedWindow> focused_window(Display* display) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  // Up from the focus to the nearest managed window; a focus on a frame looks below it. On the
  // way, an embedded application's own window (its host holds the focus for it).
  Window root = 0;
  Window window = focus;
  Window below_root = focus;
  Window client = 0;
  while (window != 0) {
    if (is_managed(display, window)) {
      // Only another client's window is an embedded application; the top-level's own children
      // (some toolkits name them too) are the same application.
      const bool embedded = client != 0 && client_of(display, client) != client_of(display, window);
      return FocusedWindow{focus, window, embedded ? client : window};
    }
    if (client == 0 && has_class(display, window)) client = window;
    const Window parent = parent_of(display, window, root);
    if (parent == 0 || parent == root) break;
    below_root = parent;
    window = parent;
  }
  const Window top_level = managed_below(display, below_root).value_or(focus);
  return FocusedWindow{focus, top_level, top_level};
}

std::optional<WindowClass> window_class(Display* display, Window window) {
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
  WindowClass found{hint.res_name != nullptr ? hint.res_name : "", hint.res_class != nullptr ? hint.res_class : ""};
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return found;
}

// Every X client's resource ids share its base: the bits outside the server's resource mask.
unsigned long client_of(Display* display, unsigned long id) {
  return id & ~static_cast<unsigned long>(xcb_get_setup(XGetXCBConnection(display))->resource_id_mask);
}

unsigned long own_client(Display* display) {
  return client_of(display, xcb_get_setup(XGetXCBConnection(display))->resource_id_base);
}

}  // namespace velno::platform::x11
