// Whether a window's application handles its input: the window manager's ping (_NET_WM_PING),
// which a client answers from its event loop, so a stopped or busy one cannot; where the window
// does not take part in it, the process state (stopped or not). Callers own the display
// connection; the question selects structure events on the root window for its answer, and traps
// the errors of its own requests.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/keyboard.hpp"

namespace velno::platform::x11 {

/// Pings `window` (the managed top-level) and waits up to `bound` for its answer; a zero bound,
/// or a window that does not take part in the ping, asks the process state of `pid` only.
WindowAnswer ask_window(Display* display, Window window, std::optional<pid_t> pid, std::chrono::milliseconds bound);

/// The state of a local process: stopped (by a signal or a debugger), gone, or running.
WindowAnswer process_state(pid_t pid);

}  // namespace velno::platform::x11
