// The program a process runs, by the file name of its executable, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>

namespace velno::platform {

/// The file name of `pid`'s executable ("emacs-gtk" for /usr/bin/emacs-gtk, also after an
/// upgrade replaced the file); where the link cannot be read (another user's process), the
/// process's command name. Empty for a process that is gone. Any thread.
std::string process_program(pid_t pid);

}  // namespace velno::platform
