#!/usr/bin/env bash
# A private X server for the end-to-end tests: Xvfb on a free display number, no TCP, no
# window manager (GTK gives its window the focus itself), with XDG folders in a temporary
# folder so that GTK writes nothing under the real home.
#
# Run:  x11-env.sh run [--no-xtest] CMD...   starts the server (without the XTEST extension
#                                            when asked), runs CMD with DISPLAY set, always
#                                            stops the server, and exits with CMD's status
#                                            (77: Xvfb is not installed)

. "$(dirname "${BASH_SOURCE[0]}")/env-common.sh"

x11_env_down() {
  local d=$1
  [ -n "$d" ] && [ -d "$d" ] || return 0
  env_stop_pid "$d/pid"
  rm -rf "$d"
}

x11_env_run() {
  local xtest_args=(+extension XTEST)
  if [ "${1:-}" = "--no-xtest" ]; then
    xtest_args=(-extension XTEST)
    shift
  fi
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "x11-env: Xvfb is not installed; skipping" >&2
    return 77
  fi
  local d
  d=$(mktemp -d /tmp/velno-x11.XXXXXX) || return 1
  mkdir -m 700 "$d/runtime" "$d/config" "$d/cache" "$d/data" || return 1
  # Stopped again when the run ends, or when this shell is killed before it could.
  trap "x11_env_down '$d'" EXIT

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "${xtest_args[@]}" 3>"$d/display" \
    >"$d/xvfb.log" 2>&1 &
  echo $! >"$d/pid"
  if ! env_wait x11-env 10 test -s "$d/display"; then
    cat "$d/xvfb.log" >&2
    return 1
  fi

  export DISPLAY=":$(cat "$d/display")"
  export XDG_RUNTIME_DIR=$d/runtime XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache XDG_DATA_HOME=$d/data
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

  env_guarded_run "$d" x11_env_down "$@"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    run)
      shift
      x11_env_run "$@"
      ;;
    *)
      echo "usage: x11-env.sh run [--no-xtest] CMD..." >&2
      exit 2
      ;;
  esac
fi
