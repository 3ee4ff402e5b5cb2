#!/usr/bin/env bash
# A private D-Bus session bus for the end-to-end tests: its own socket in a temporary folder, no
# service activation (so no desktop daemon is started behind a test's back), and no DISPLAY in
# the test's environment (so GLib never tries to autolaunch another bus through X11).
#
# Run:   session-bus-env.sh run CMD...   starts the bus, runs CMD with DBUS_SESSION_BUS_ADDRESS
#                                        pointing at it, always stops it, and exits with CMD's
#                                        status (77: dbus-daemon is not installed)
#
# Environment a test gets: DBUS_SESSION_BUS_ADDRESS, SESSION_BUS_ENV_DIR (a scratch folder that
# is removed afterwards).

. "$(dirname "${BASH_SOURCE[0]}")/env-common.sh"

session_bus_down() {
  local d=${1:-}
  [ -n "$d" ] && [ -d "$d" ] || return 0
  env_stop_pid "$d/pid"
  rm -rf "$d"
}

session_bus_up() {
  local d
  d=$(mktemp -d /tmp/velno-bus.XXXXXX) || return 1
  mkdir -m 700 "$d/run" "$d/scratch" || return 1
  cat >"$d/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$d/run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  # The daemon logs "Failed to set fd limit" when it may not raise its limit; harmless.
  env -u DISPLAY dbus-daemon --config-file="$d/bus.conf" --nofork --nopidfile >"$d/bus.out" 2>&1 &
  echo $! >"$d/pid"
  disown $! 2>/dev/null || true
  export SESSION_BUS_ENV_DIR=$d/scratch
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/run/bus
  _session_bus_dir=$d
  if ! env_wait session-bus-env 10 dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId; then
    cat "$d/bus.out" >&2 2>/dev/null
    session_bus_down "$d"
    return 1
  fi
}

# session_bus_run CMD...: the bus lives exactly as long as CMD, even when CMD fails or this shell
# is killed (a watchdog then stops CMD and the bus).
session_bus_run() {
  if ! command -v dbus-daemon >/dev/null 2>&1; then
    echo "session-bus-env: dbus-daemon is not installed; skipping" >&2
    return 77
  fi
  session_bus_up || return 1
  unset DISPLAY
  env_guarded_run "$_session_bus_dir" session_bus_down "$@"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    run)
      shift
      session_bus_run "$@"
      ;;
    *)
      echo "usage: session-bus-env.sh run CMD..." >&2
      exit 2
      ;;
  esac
fi
