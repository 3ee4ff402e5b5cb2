// What the host's window commands need of a window: the operations a page may run on its own
// window (the frameless main window draws its own title bar), the size notification, and
// host events to one window's page. The core decides who may call them (host/).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace velno::platform {

enum class ResizeDirection : std::uint8_t {
  north,
  south,
  east,
  west,
  north_east,
  north_west,
  south_east,
  south_west,
};

/// "North", "SouthEast", ... (exact case) to the direction; nullopt for anything else.
std::optional<ResizeDirection> parse_resize_direction(std::string_view name);

/// Every operation acts on the window with `label` and fails when there is none. Main thread.
class HostWindows {
 public:
  using ResizeHook = std::function<void(const std::string& label, int width, int height)>;

  virtual ~HostWindows() = default;
  /// Iconifies the window.
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> toggle_maximize(std::string_view label) = 0;
  virtual Result<bool> is_maximized(std::string_view label) = 0;
  /// The close a window manager requests: the window-event hook decides (so "main" hides).
  virtual Result<void> request_close(std::string_view label) = 0;
  /// Hands a move or resize to the window manager, with the button, position and time of the
  /// last button press in the window's page; an error when the page saw no press.
  virtual Result<void> start_dragging(std::string_view label) = 0;
  virtual Result<void> start_resize_dragging(std::string_view label, ResizeDirection direction) = 0;

  /// Called on the main thread with the window's new size, at most once per frame.
  virtual void set_resize_hook(ResizeHook hook) = 0;
  /// Sends an event to the page of `label` only. Any thread.
  virtual Result<void> emit_to_window(std::string_view label, std::string_view name, std::string_view payload_json) = 0;
};

}  // namespace velno::platform
