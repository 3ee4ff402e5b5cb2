#!/usr/bin/env bash
# A private PulseAudio for the end-to-end tests: runs as root in user mode, with no session bus,
# only our own start-up script (-n), never exits when idle, and keeps everything (socket, cookie,
# state, log, FIFOs) in one temporary folder. It offers two sources, both fed from FIFOs:
#   - the virtual microphone (default source): s16le, 16 kHz, mono
#   - a float source: float32le, 48 kHz, stereo
# A pipe source only produces samples while something writes to its FIFO.
#
# Sourced:   . pulse-env.sh; pulse_env_up; ...; pulse_env_down
# Run:       pulse-env.sh up          prints the environment, one unquoted KEY=value a line (values
#                                     may hold spaces); stop it with `down`
#            pulse-env.sh down DIR    stops the server started in DIR and removes DIR
#            pulse-env.sh run CMD...  starts the server, runs CMD in its environment, always
#                                     stops it, and exits with CMD's status (77: no pulseaudio)
#
# Environment a test gets: PULSE_SERVER, PULSE_RUNTIME_PATH, PULSE_COOKIE, PULSE_ENV_DIR,
# PULSE_ENV_MIC_FIFO, PULSE_ENV_MIC_NAME, PULSE_ENV_MIC_SOURCE, PULSE_ENV_FLOAT_FIFO,
# PULSE_ENV_FLOAT_NAME, PULSE_ENV_FLOAT_SOURCE. Names are source descriptions as the app shows them.

PULSE_ENV_MIC_NAME="Velno test microphone"
PULSE_ENV_FLOAT_NAME="Velno test float source"

. "$(dirname "${BASH_SOURCE[0]}")/env-common.sh"

pulse_env_up() {
  local d
  d=$(mktemp -d /tmp/velno-pulse.XXXXXX) || return 1
  mkdir -m 700 "$d/runtime" "$d/state" "$d/config" || return 1

  export PULSE_ENV_DIR=$d
  export PULSE_RUNTIME_PATH=$d/runtime
  export PULSE_SERVER=unix:$d/runtime/native
  export PULSE_COOKIE=$d/cookie  # clients would otherwise create one under the real home
  export PULSE_ENV_MIC_SOURCE=velno_test_mic PULSE_ENV_MIC_FIFO=$d/mic.fifo
  export PULSE_ENV_FLOAT_SOURCE=velno_test_float48 PULSE_ENV_FLOAT_FIFO=$d/float48.fifo
  export PULSE_ENV_MIC_NAME PULSE_ENV_FLOAT_NAME

  cat >"$d/velno-test.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$d/runtime/native
load-module module-pipe-source source_name=$PULSE_ENV_MIC_SOURCE file=$PULSE_ENV_MIC_FIFO format=s16le rate=16000 channels=1 source_properties="device.description='$PULSE_ENV_MIC_NAME'"
load-module module-pipe-source source_name=$PULSE_ENV_FLOAT_SOURCE file=$PULSE_ENV_FLOAT_FIFO format=float32le rate=48000 channels=2 source_properties="device.description='$PULSE_ENV_FLOAT_NAME'"
set-default-source $PULSE_ENV_MIC_SOURCE
EOF

  # No session bus for the daemon (and no DISPLAY, through which D-Bus would autolaunch one);
  # its config, state and cookie stay in the folder.
  env -u DBUS_SESSION_BUS_ADDRESS -u DBUS_SYSTEM_BUS_ADDRESS -u DISPLAY \
    XDG_CONFIG_HOME="$d/config" PULSE_STATE_PATH="$d/state" HOME="$d" \
    pulseaudio --daemonize=no --system=no -n -F "$d/velno-test.pa" --exit-idle-time=-1 \
    --use-pid-file=no --log-target=file:"$d/pulse.log" >"$d/pulse.out" 2>&1 &
  echo $! >"$d/pid"
  disown $! 2>/dev/null || true
  if ! env_wait pulse-env 10 pactl info; then
    cat "$d/pulse.out" "$d/pulse.log" >&2 2>/dev/null
    pulse_env_down "$d"
    return 1
  fi
}

pulse_env_print() {
  local v
  for v in PULSE_SERVER PULSE_RUNTIME_PATH PULSE_COOKIE PULSE_ENV_DIR PULSE_ENV_MIC_SOURCE PULSE_ENV_MIC_FIFO \
    PULSE_ENV_MIC_NAME PULSE_ENV_FLOAT_SOURCE PULSE_ENV_FLOAT_FIFO PULSE_ENV_FLOAT_NAME; do
    printf '%s=%s\n' "$v" "${!v}"
  done
}

pulse_env_down() {
  local d=${1:-${PULSE_ENV_DIR:-}}
  [ -n "$d" ] && [ -d "$d" ] || return 0
  env_stop_pid "$d/pid"
  rm -rf "$d"
  if [ "$d" = "${PULSE_ENV_DIR:-}" ]; then
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_COOKIE PULSE_ENV_DIR PULSE_ENV_MIC_SOURCE PULSE_ENV_MIC_FIFO \
      PULSE_ENV_FLOAT_SOURCE PULSE_ENV_FLOAT_FIFO
  fi
}

# pulse_env_run CMD...: the server lives exactly as long as CMD, even when CMD fails or this
# shell is killed (a watchdog then stops CMD and the server).
pulse_env_run() {
  if ! command -v pulseaudio >/dev/null 2>&1; then
    echo "pulse-env: pulseaudio is not installed; skipping" >&2
    return 77
  fi
  pulse_env_up || return 1
  env_guarded_run "$PULSE_ENV_DIR" pulse_env_down "$@"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case "${1:-}" in
    up) pulse_env_up && pulse_env_print ;;
    down) pulse_env_down "${2:?usage: pulse-env.sh down DIR}" ;;
    run)
      shift
      pulse_env_run "$@"
      ;;
    *)
      echo "usage: pulse-env.sh up | down DIR | run CMD..." >&2
      exit 2
      ;;
  esac
fi
