// The popup window as the core sees it: one always-on-top window that never takes the focus,
// its geometry in physical pixels, the monitors and the cursor, and click-through. Where the
// popup goes and when clicks pass is the popup module's business.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "error.hpp"

namespace velno::platform {

/// Physical pixels on the virtual screen (the union of all monitors).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

/// The cursor as the system reports it, in physical pixels; may be fractional.
struct CursorPosition {
  double x = 0.0;
  double y = 0.0;
};

struct Monitor {
  PhysicalPosition position;  // top-left corner of its full rectangle (not the work area)
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

/// What the window is built with; the rest is fixed by the port's contract.
struct PopupSpec {
  std::string page;          // an embedded page, e.g. "popup.html"
  std::string title;         // UTF-8
  std::uint32_t width = 0;   // inner size, logical pixels
  std::uint32_t height = 0;  // inner size, logical pixels
  /// Logical pixels around the window that take its clicks with it while it takes clicks: a
  /// zone grown past the window's edge. 0: the window alone.
  std::uint32_t click_reach = 0;
};

/// Any thread may call: the adapter carries each operation to the window event loop and waits
/// for it (on the loop's own thread it runs at once: popup_show calls from there). Each
/// operation answers one outcome; the core logs or ignores failures.
class PopupWindow {
 public:
  virtual ~PopupWindow() = default;

  /// Whether the window has been created. Never destroyed afterwards.
  virtual bool exists() const = 0;
  /// Builds the window hidden: undecorated, transparent, always on top, no taskbar or pager
  /// entry, no shadow, not resizable, never closable by the user, and never given the
  /// keyboard focus (not when created, shown or clicked). Called only when !exists().
  virtual Result<void> create(const PopupSpec& spec) = 0;
  /// Maps the window without focusing it and raises it above other windows, at every call.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<bool> is_visible() = 0;

  /// Outer frame, physical pixels.
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  /// Physical pixels per logical pixel of the monitor the window is on.
  virtual Result<double> scale_factor() = 0;

  virtual Result<CursorPosition> cursor_position() = 0;
  /// nullopt: no monitor there (or none known).
  virtual Result<std::optional<Monitor>> monitor_at(CursorPosition point) = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  /// `changed` runs on the window event loop whenever a monitor is added, removed, moved or
  /// resized, or changes scale; it replaces an earlier one. Any thread. An adapter that cannot
  /// tell keeps this no-op.
  virtual void watch_monitors(std::function<void()> changed) { (void)changed; }

  /// On: pointer events pass through the whole window to what lies below (an empty input
  /// region). Off: the window takes them again over its full area and its click reach.
  virtual Result<void> set_click_through(bool on) = 0;
};

}  // namespace velno::platform
