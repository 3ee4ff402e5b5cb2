// Shared state of the dictation shortcuts: the pause flag and the instant of the last
// accepted dictation press (for the debounce).
#pragma once

#include <atomic>
#include <optional>

#include "common/guarded.hpp"
#include "runtime/runtime.hpp"

namespace velno::hotkey {

/// True while the user has paused the global shortcuts. Read and written whole, no lock.
struct PauseState {
  std::atomic<bool> paused{false};
};

/// The runtime-clock instant of the last accepted dictation press.
struct HotkeyGuard {
  Guarded<std::optional<runtime::TimePoint>> last_accepted;
};

}  // namespace velno::hotkey
