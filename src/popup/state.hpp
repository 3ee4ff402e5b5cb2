// Process-wide values of the popup protocol: the design configuration (shared state), the
// current notice, the hit zones and the processing and hovering flags. Texts are opaque here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"

namespace velno::runtime {
class Runtime;
}

namespace velno::popup {

/// Shared state: the popup page's design configuration as JSON text (empty: none).
struct PopupConfigStore {
  Guarded<std::string> text;
};

/// The current `Notice` as JSON text; empty means none.
Guarded<std::string>& current_notice();
/// Flat x, y, width, height groups in the page's CSS pixels, as the page last sent them.
Guarded<std::vector<double>>& popup_zones();
/// A transcription started by the shortcut or the popup is running.
std::atomic<bool>& processing_flag();
/// The cursor is over the popup's visible content.
std::atomic<bool>& hovering_flag();
/// A capture runs, so the popup shows its recording pill.
std::atomic<bool>& capturing_flag();

/// Sets processing_flag() and nudges the popup page.
void set_processing(bool processing);
/// Sets capturing_flag() and nudges the popup page: a capture started or ended. Any thread,
/// never blocks.
void set_capturing(bool capturing);

/// The event that tells the popup page something it polls has changed (no payload).
inline constexpr std::string_view kPopupChangedEvent = "popup-state-changed";

/// Tells the popup page that a value it polls has changed (a capture started or stopped, the
/// processing flag, the notice or the configuration), so that an idle page asks at once instead
/// of at its slow pace. Any thread, never blocks; nothing happens until a sink is set.
void nudge_popup();
/// The values a page sets, which it may set many times a frame.
enum class NudgeKind : std::uint8_t { config, notice };
/// One frame of the page.
inline constexpr std::chrono::milliseconds kNudgeFrame{16};
/// nudge_popup for a change of a value a page sets, at most once per kind per frame: the first
/// change goes out at once, the changes that follow within the frame make one nudge at its end
/// (after the last of them has been stored). Any thread; the frame's end is a task on `runtime`.
void nudge_popup_per_frame(runtime::Runtime& runtime, NudgeKind kind);

/// Where nudge_popup goes: the composition root sends kPopupChangedEvent to the popup window.
/// An empty function removes it. Any thread.
void set_popup_nudge_sink(std::function<void()> sink);

}  // namespace velno::popup
