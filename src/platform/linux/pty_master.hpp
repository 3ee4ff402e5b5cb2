// Whether a process runs a terminal of its own: it holds the master side of a pseudo-terminal,
// as every terminal emulator does for the shell it shows. Read from /proc.
#pragma once

#include <sys/types.h>

namespace velno::platform {

/// True when one of `pid`'s open files is the pseudo-terminal multiplexer (/dev/ptmx or
/// /dev/pts/ptmx). False when it holds none, or when its files cannot be listed (another
/// user's process, one that is gone). Any thread; reads the process's file table once.
bool holds_pty_master(pid_t pid);

}  // namespace velno::platform
