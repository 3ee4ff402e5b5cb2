// Process-wide values of the popup protocol: the design configuration (shared state), the
// current notice, the hit zones and the processing and hovering flags. Texts are opaque here.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/guarded.hpp"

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

}  // namespace velno::popup
