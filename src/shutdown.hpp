// The orderly exit of the tray's quit item, of process control and of the session's end
// signals: the running capture is released so that its WAV is finished, the log is flushed,
// then the process ends. Each step is bounded and none waits for a pool of the runtime (the
// pools may all be held by calls that wait on a service, a keyring or a disk), so a stuck
// worker, disk or peer cannot keep the process alive; a deadline ends it should a step hang anyway.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "runtime/task.hpp"

namespace velno {

struct AppHandle;

inline constexpr std::chrono::seconds kCaptureReleaseLimit{1};
inline constexpr std::chrono::seconds kLogFlushLimit{1};
/// From the start of an exit to the end of the process at the latest: both bounded steps and
/// a margin for the main loop to end.
inline constexpr std::chrono::milliseconds kExitDeadline{2500};

/// Ends the process when an exit that began has not ended in time. The composition root
/// registers one as shared state; without one (tests) an exit has no deadline.
class ExitDeadline {
 public:
  /// `end` is called with the exit's code on a thread of its own once `after` has passed since
  /// the first arm(); it must end the process.
  ExitDeadline(std::chrono::milliseconds after, std::function<void(int code)> end);

  /// Any thread. The first call starts the count; later calls change nothing.
  void arm(int code);
  /// The code of the exit that armed it, or -1 when none did. Any thread.
  int armed_code() const { return armed_code_.load(); }

 private:
  std::chrono::milliseconds after_;
  std::function<void(int)> end_;
  std::atomic<int> armed_code_{-1};
};

/// Runtime task: the steps before the process ends or is replaced. Releases a running capture
/// through the shared CaptureControl (when there is one; at most kCaptureReleaseLimit). The
/// log is flushed by the last step, on the main loop (flush_log_before_end).
runtime::Task<void> orderly_exit_steps(AppHandle& app);

/// Main thread: flushes the log for at most kLogFlushLimit, just before the process ends or is
/// replaced (on no pool: they may all be held).
void flush_log_before_end();

/// Runtime task: orderly_exit_steps, then on the main loop the log is flushed and the window
/// host asked to end the process with `code`.
runtime::Task<void> orderly_exit(AppHandle& app, int code);

/// Any thread: arms the registered ExitDeadline with `code`, then runs orderly_exit on the
/// runtime. How every exit begins.
void begin_orderly_exit(AppHandle& app, int code);

}  // namespace velno
