// The popup window's native side: creating it, placing it on the monitor under the cursor,
// showing and hiding it, and the hover tracker that lets clicks through everywhere except over
// the zones its page reports. Every failure here is logged or absorbed, never returned to a
// caller. The window operations themselves are the platform::PopupWindow port's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/guarded.hpp"
#include "error.hpp"
#include "platform/popup_window.hpp"
#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

namespace popup {

/// Page "popup.html", title "Velno · grabación", 240 x 240 logical pixels.
platform::PopupSpec popup_spec();

/// Creates the window (hidden) and places it when it does not exist yet; an existing window
/// is left as it is. The host's error when creation fails. Any thread.
Result<void> ensure_popup_window(AppHandle& app);
/// ensure_popup_window, show, click-through on; failures are logged. Never moves an existing
/// window. Any thread.
void show_popup(AppHandle& app);
/// Hides the window when it exists; a failure is logged. Any thread.
void hide_popup(AppHandle& app);
/// Bottom centre of the monitor under the cursor (else the window's monitor, else the
/// primary one), 64 logical pixels above its bottom edge. Any thread.
void position_popup(platform::PopupWindow& window);

/// Nearest integer, halves away from zero, saturating at the 32-bit limits; NaN is 0.
std::int32_t round_to_i32(double value);
/// Toward zero, saturating at the 32-bit limits; NaN is 0.
std::int32_t truncate_to_i32(double value);

/// Whether (cx, cy) lies in one of the zones (flat x, y, width, height groups in the page's
/// CSS pixels, relative to the window at `window_origin`), each grown by 20 logical pixels
/// on every side. A trailing group of fewer than four numbers is ignored.
bool cursor_hits_zone(std::span<const double> zones, platform::PhysicalPosition window_origin, double scale,
                      std::int32_t cx, std::int32_t cy);

/// One pass every 80 ms keeps the popup on the cursor's monitor and switches click-through
/// off only while the cursor is over a grown zone of the visible popup. The passes go on while
/// the visible popup shows anything (a capture's pill, the processing view, a notice, a zone or
/// a hover) and for kClosingPasses after, while the pill closes; then the tracker rests until
/// woken.
inline constexpr std::chrono::milliseconds kHoverPeriod{80};
/// The page contracts the pill for 340 ms once nothing is active any more.
inline constexpr int kClosingPasses = 5;

/// Ends the tracker's rest now: something may be drawn (a capture, the processing flag, a
/// notice, a configuration, new zones, a show) or the monitors changed. Any thread, never
/// blocks.
void wake_hover_tracker();

/// Whether the popup page draws anything the process knows of: a capture, the processing
/// flag, a notice, a complete zone or a hover. Any thread.
bool popup_shows_something();

/// The tracker's decisions, one pass at a time. Remembers the monitor it last placed the
/// popup on (its whole rectangle and scale: a monitor resized or rescaled at the same corner
/// needs a new place too), and which shows it has seen: a show forces click-through on, so the
/// next pass applies the wanted state again even when the hovering flag did not change.
class HoverTracker {
 public:
  /// Over the process-wide popup_zones() and hovering_flag().
  explicit HoverTracker(platform::PopupWindow& window);
  HoverTracker(platform::PopupWindow& window, Guarded<std::vector<double>>& zones, std::atomic<bool>& hovering)
      : window_{window}, zones_{zones}, hovering_{hovering} {}
  /// Whether the popup was found visible (a missing window or an unknown answer is not).
  bool pass();

 private:
  platform::PopupWindow& window_;
  Guarded<std::vector<double>>& zones_;
  std::atomic<bool>& hovering_;
  std::optional<platform::Monitor> monitor_;
  std::uint64_t shows_seen_ = 0;
};

/// Endless task on the runtime: wait 80 ms (or rest until woken), one pass on the main loop,
/// again. Started once at start-up; asks the window to wake it when the monitors change.
runtime::Task<void> popup_hover_tracker(AppHandle& app);

}  // namespace popup
}  // namespace velno
