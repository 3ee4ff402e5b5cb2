// The desktop window host as the core sees it: windows by label, the window-event hook, the
// events sent to every page, the default window icon and the end of the process. Popup
// geometry and click-through have their own port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "platform/rgba_image.hpp"

namespace velno::platform {

enum class WindowEventKind : std::uint8_t { close_requested, focused, unfocused, destroyed };

/// One event of one window, handed to the hook. Only a close request can be prevented.
class WindowEvent {
 public:
  WindowEvent(std::string label, WindowEventKind kind) : label_{std::move(label)}, kind_{kind} {}
  const std::string& label() const { return label_; }
  WindowEventKind kind() const { return kind_; }
  /// Keeps the window open; ignored for events other than close_requested.
  void prevent_close() { close_prevented_ = kind_ == WindowEventKind::close_requested; }
  bool close_prevented() const { return close_prevented_; }

 private:
  std::string label_;
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

/// Window operations, the hook and the icon belong to the main thread. Each operation may
/// fail; the core logs or ignores the failure as the caller decides. emit_to_pages may be
/// called from any thread.
class WindowHost {
 public:
  using WindowEventHook = std::function<void(WindowEvent& event)>;

  virtual ~WindowHost() = default;

  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;

  /// Called on the main thread for every event of every window; a close request that the
  /// hook does not prevent closes the window. Installed once, before the windows exist.
  virtual void set_window_event_hook(WindowEventHook hook) = 0;

  /// Sends an event with a compact JSON payload to the page of every open window.
  virtual Result<void> emit_to_pages(std::string_view name, std::string_view payload_json) = 0;

  /// The icon of every window that sets none of its own; nullptr when there is none.
  virtual const RgbaImage* default_icon() const = 0;

  /// Ends the event loop and the process with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace velno::platform
