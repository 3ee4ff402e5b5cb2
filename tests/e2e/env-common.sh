#!/usr/bin/env bash
# What the end-to-end environment scripts share (sourced by xvfb-env.sh, x11-env.sh,
# session-bus-env.sh, pulse-env.sh and the ui-smoke scene): bounded waits, stopping a daemon by
# the id it recorded, and the run skeleton that ties a daemon's life to one command's.

# env_wait NAME SECONDS CMD...: polls until CMD succeeds; says what it gave up on (as NAME).
env_wait() {
  local name=$1 tries=$(($2 * 20))
  shift 2
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "$name: timed out waiting for: $*" >&2
  return 1
}

# env_stop_pid PIDFILE: TERM to the id in PIDFILE, up to 5 s for it to go, then KILL.
env_stop_pid() {
  local pid
  [ -f "$1" ] || return 0
  pid=$(cat "$1")
  [ -n "$pid" ] || return 0
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      # a disowned child that ended stays a zombie until this shell exits: gone all the same
      [[ $(ps -o stat= -p "$pid" 2>/dev/null) == Z* ]] && break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null
  fi
  return 0
}

# env_guarded_run DIR DOWN CMD...: runs CMD and returns its status; `DOWN DIR` runs when this
# shell exits, and a watchdog runs it (after stopping CMD) when this shell is killed before it
# could. A TERM or INT to this shell is passed on to CMD at once.
env_guarded_run() {
  local d=$1 down=$2 shell_pid=$$
  shift 2
  # shellcheck disable=SC2064  # fixed now: the trap may run after this function returned
  trap "$down '$d'" EXIT
  # CMD runs in the background so that a TERM reaches it at once instead of after it ends.
  "$@" &
  local child=$! status
  (
    trap '' HUP
    while kill -0 "$shell_pid" 2>/dev/null && [ -d "$d" ]; do sleep 1; done
    # The folder outlives the shell only when the shell was killed before cleaning up.
    if [ -d "$d" ]; then
      kill "$child" 2>/dev/null
      "$down" "$d"
    fi
  ) </dev/null >/dev/null 2>&1 &
  disown $! 2>/dev/null || true
  trap 'kill "$child" 2>/dev/null' TERM INT
  wait "$child"
  status=$?
  while kill -0 "$child" 2>/dev/null; do
    wait "$child"
    status=$?
  done
  return "$status"
}
