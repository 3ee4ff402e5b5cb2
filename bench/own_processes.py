"""Runs a benchmark so that every process it starts has ended when it returns.

    python3 bench/own_processes.py COMMAND [ARG...]

The runner makes itself the child subreaper (prctl PR_SET_CHILD_SUBREAPER): a process whose
parent ended before it (a service that a private session bus started, such as the accessibility
bus launcher, its own dbus-daemon and the registry daemon; a web process still on its way out)
becomes the runner's child instead of init's. After COMMAND ends, such processes get a moment to
end on their own, then TERM, then KILL after 5 s; all are reaped. What had to be stopped is named
on stderr. The exit status is COMMAND's.
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
GRACE = 2.0  # seconds left processes get to end by themselves before they are asked to
KILL_AFTER = 5.0


def children():
    """The ids and names of this process's children (zombies included)."""
    me = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields after it start after the last ')'.
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == me:
            found.append((int(entry), stat[stat.index("(") + 1:stat.rindex(")")]))
    return found


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def live_children():
    reap()
    return children()


def end_left_behind():
    """Ends every process left to this one; returns the names of those that had to be signalled."""
    deadline = time.monotonic() + GRACE
    while live_children() and time.monotonic() < deadline:
        time.sleep(0.05)
    stopped = []
    # A signalled process's own children come to this one in turn: repeat until none is left.
    while True:
        left = live_children()
        if not left:
            return stopped
        for pid, name in left:
            stopped.append(name)
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + KILL_AFTER
        while time.monotonic() < deadline and any(pid in dict(live_children()) for pid, _ in left):
            time.sleep(0.05)
        for pid, _ in left:
            if pid in dict(live_children()):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        time.sleep(0.05)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"own_processes: prctl failed: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 1
    command = subprocess.Popen(sys.argv[1:])
    # An interrupt or a TERM goes to the benchmark, which ends its scene as it always does.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda number, _frame: command.send_signal(number))
    status = command.wait()
    stopped = end_left_behind()
    if stopped:
        print(f"own_processes: ended {len(stopped)} process(es) the benchmark left behind: {' '.join(stopped)}",
              file=sys.stderr)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
