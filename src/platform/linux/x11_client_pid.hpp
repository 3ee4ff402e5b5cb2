// The process behind an X client, as the X Resource extension (1.2) tells it: the server learns
// a local client's pid from its socket. Remote clients, servers without the extension and
// clients that are gone have none. Callers own the display connection and trap X errors on it.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <optional>

namespace velno::platform::x11 {

/// The pid of the local client that created `window` (any id of its range will do); nullopt when
/// the server cannot tell.
std::optional<pid_t> client_pid(Display* display, Window window);

}  // namespace velno::platform::x11
