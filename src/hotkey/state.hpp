// Shared state of the dictation shortcuts: the pause flag and the instant of the last
// accepted dictation press (for the debounce).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "common/guarded.hpp"
#include "runtime/runtime.hpp"

namespace velno::hotkey {

/// True while the user has paused the global shortcuts. Read and written whole, no lock.
/// `registration` is held across every register and unregister of the shortcut module, which
/// reads `paused` again under it: so a resume, the watchdog or the start-up registration can
/// never leave chords registered behind a pause that went through meanwhile.
struct PauseState {
  std::atomic<bool> paused{false};
  std::mutex registration;
};

/// The runtime-clock instant of the last accepted dictation press.
struct HotkeyGuard {
  Guarded<std::optional<runtime::TimePoint>> last_accepted;
};

}  // namespace velno::hotkey
