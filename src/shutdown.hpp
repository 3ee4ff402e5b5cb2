// The orderly exit of the tray's quit item (and of process-control exits): the running capture
// is released so that its WAV is finished, the log is flushed, then the process ends. Each of
// the first two steps is bounded, so a stuck worker or disk cannot keep the process alive.
#pragma once

#include <chrono>

#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

inline constexpr std::chrono::seconds kCaptureReleaseLimit{1};
inline constexpr std::chrono::seconds kLogFlushLimit{1};

/// Runtime task: the steps before the process ends or is replaced. Releases a running capture
/// through the shared CaptureControl (when there is one; at most kCaptureReleaseLimit), then
/// flushes the log (at most kLogFlushLimit) on the blocking pool.
runtime::Task<void> orderly_exit_steps(AppHandle& app);

/// Runtime task: orderly_exit_steps, then asks the window host on the main loop to end the
/// process with `code`.
runtime::Task<void> orderly_exit(AppHandle& app, int code);

}  // namespace velno
