#!/usr/bin/env bash
# A private session bus with an unlocked gnome-keyring for the credential-store tests.
#   keyring-env.sh up DIR     starts both under DIR, writes DIR/env (NAME=value lines) and
#                             DIR/pids; exit 77 when dbus-daemon or gnome-keyring-daemon is
#                             not installed
#   keyring-env.sh down DIR   stops what `up` started (by the ids it recorded), removes DIR
# Every wait is bounded; the keyring password is random per run and never stored.
set -uo pipefail

wait_for() {  # wait_for SECONDS CMD...
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

up() {
  local dir=$1
  command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null || exit 77
  mkdir -p "$dir/run" "$dir/data" "$dir/config" "$dir/cache" && chmod 700 "$dir/run"
  # The keyring file and every per-user state go under DIR, never into the real home.
  export XDG_RUNTIME_DIR=$dir/run XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache
  export HOME=$dir
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
  : >"$dir/pids"

  dbus-daemon --session --address="unix:path=$dir/run/bus" --nofork --nopidfile --print-address=3 \
    3>"$dir/bus-address" >"$dir/dbus.log" 2>&1 &
  echo $! >>"$dir/pids"
  wait_for 10 test -s "$dir/bus-address" || { echo "keyring-env: dbus-daemon did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus"

  local pw
  pw=$(head -c 24 /dev/urandom | base64)
  printf '%s' "$pw" | timeout 20 gnome-keyring-daemon --unlock --components=secrets >"$dir/keyring.out" \
    2>>"$dir/keyring.log" || { echo "keyring-env: gnome-keyring-daemon --unlock failed" >&2; exit 1; }
  unset pw
  timeout 20 gnome-keyring-daemon --start --components=secrets >>"$dir/keyring.out" 2>>"$dir/keyring.log" ||
    { echo "keyring-env: gnome-keyring-daemon --start failed" >&2; exit 1; }
  # The daemon detached itself: learn its id from the bus so that `down` can stop it.
  local reply
  if wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets; then
    reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null) &&
      awk '/uint32/ {print $2}' <<<"$reply" >>"$dir/pids"
  fi
  {
    echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
    echo "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"
    echo "XDG_DATA_HOME=$XDG_DATA_HOME"
    echo "XDG_CONFIG_HOME=$XDG_CONFIG_HOME"
    echo "XDG_CACHE_HOME=$XDG_CACHE_HOME"
  } >"$dir/env"
}

down() {
  local dir=$1 pid
  [[ -f "$dir/pids" ]] || { rm -rf "$dir"; return 0; }
  for pid in $(tac "$dir/pids"); do kill "$pid" 2>/dev/null; done
  for pid in $(tac "$dir/pids"); do
    for _ in $(seq 100); do
      local st
      st=$(ps -o stat= -p "$pid" 2>/dev/null) || break
      [[ $st == Z* ]] && break
      sleep 0.05
    done
  done
  rm -rf "$dir"
}

case "${1:-}" in
  up) [[ $# -eq 2 ]] && up "$2" ;;
  down) [[ $# -eq 2 ]] && down "$2" ;;
  *) echo "usage: keyring-env.sh up DIR | down DIR" >&2; exit 2 ;;
esac
