#!/usr/bin/env bash
# A private X server for the end-to-end tests: Xvfb on a free display number, no TCP, no access
# control file shared with anyone else.
#
# Run:   xvfb-env.sh run CMD...   starts Xvfb, runs CMD with DISPLAY pointing at it, always stops
#                                 it, and exits with CMD's status (77: Xvfb is not installed)
#
# Environment a test gets: DISPLAY, XVFB_ENV_DIR (a scratch folder that is removed afterwards).

. "$(dirname "${BASH_SOURCE[0]}")/env-common.sh"

xvfb_down() {
  local d=${1:-}
  [ -n "$d" ] && [ -d "$d" ] || return 0
  env_stop_pid "$d/pid"
  rm -rf "$d"
}

xvfb_up() {
  local d
  d=$(mktemp -d /tmp/velno-xvfb.XXXXXX) || return 1
  mkdir -m 700 "$d/scratch" || return 1
  # -displayfd: the server picks a free display and writes its number once it accepts clients.
  # -noreset: without it the server resets whenever its last client leaves, and refuses the
  # connections that arrive meanwhile (a test's next client, between two tests).
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$d/display" >"$d/xvfb.out" 2>&1 &
  echo $! >"$d/pid"
  disown $! 2>/dev/null || true
  _xvfb_dir=$d
  for _ in $(seq 200); do  # up to 10 s
    if [ -s "$d/display" ]; then
      export DISPLAY=":$(tr -d '\n' <"$d/display")"
      export XVFB_ENV_DIR=$d/scratch
      return 0
    fi
    kill -0 "$(cat "$d/pid")" 2>/dev/null || break
    sleep 0.05
  done
  echo "xvfb-env: Xvfb did not start" >&2
  cat "$d/xvfb.out" >&2 2>/dev/null
  xvfb_down "$d"
  return 1
}

# xvfb_run CMD...: the server lives exactly as long as CMD, even when CMD fails or this shell is
# killed (a watchdog then stops CMD and the server).
xvfb_run() {
  if ! command -v Xvfb >/dev/null 2>&1; then
    echo "xvfb-env: Xvfb is not installed; skipping" >&2
    return 77
  fi
  xvfb_up || return 1
  env_guarded_run "$_xvfb_dir" xvfb_down "$@"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    run)
      shift
      xvfb_run "$@"
      ;;
    *)
      echo "usage: xvfb-env.sh run CMD..." >&2
      exit 2
      ;;
  esac
fi
