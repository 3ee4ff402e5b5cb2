// The signals that end a desktop session's processes (logout, `kill`, Ctrl+C in a terminal),
// turned into calls on the GLib main loop so that the application can exit in order. What the
// exit does is the caller's.
#pragma once

#include <functional>

namespace velno::platform {

/// Watches SIGTERM, SIGHUP and SIGINT through GLib's Unix signal sources on the default main
/// context: `on_signal` runs on that context's loop (never inside a signal handler) with the
/// signal's number, once per delivery. Main thread, once, before the loop runs.
void watch_exit_signals(std::function<void(int signal)> on_signal);

}  // namespace velno::platform
