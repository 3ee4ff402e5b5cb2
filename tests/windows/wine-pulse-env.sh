#!/usr/bin/env bash
# Runs a Windows program under wine with a private PulseAudio (tests/e2e/pulse-env.sh) as its
# audio service, plus what the WASAPI tests need on top:
#   - its 48 kHz stereo float source playing a 1 kHz tone (amplitude 0.5): VELNO_WINE_TONE_NAME
#   - a source made from a null sink's monitor that a test may make vanish: its module index is
#     VELNO_WINE_VANISHING_MODULE, its name VELNO_WINE_VANISHING_NAME
#   - the server's command line on 127.0.0.1:VELNO_WINE_PULSE_CLI_PORT (a Windows test cannot
#     run pactl), through which a test unloads that module
# With --no-audio the program runs with no server at all (no capture device).
# Without WINEPREFIX set, a temporary prefix is made and removed afterwards.
#   wine-pulse-env.sh [--no-audio] PROGRAM.exe [ARGS...]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

no_audio=0
if [ "${1:-}" = "--no-audio" ]; then
  no_audio=1
  shift
fi
command -v wine >/dev/null 2>&1 || { echo "wine-pulse-env: wine is not installed; skipping" >&2; exit 77; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/velno-wine.XXXXXX)
  export WINEPREFIX=$own_prefix
fi
cleanup() {
  if [ -n "$own_prefix" ]; then
    wineserver -k >/dev/null 2>&1
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT

with_audio() {
  local port tone_player
  VELNO_WINE_VANISHING_NAME="Velno_vanishing_source"
  pactl load-module module-null-sink sink_name=velno_wine_sink format=float32le rate=48000 channels=1 >/dev/null ||
    return 1
  VELNO_WINE_VANISHING_MODULE=$(pactl load-module module-remap-source master=velno_wine_sink.monitor \
    source_name=velno_wine_vanishing source_properties=device.description=$VELNO_WINE_VANISHING_NAME) || return 1
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    if pactl load-module module-cli-protocol-tcp listen=127.0.0.1 port=$port >/dev/null 2>&1; then
      VELNO_WINE_PULSE_CLI_PORT=$port
      break
    fi
  done
  [ -n "${VELNO_WINE_PULSE_CLI_PORT:-}" ] || { echo "wine-pulse-env: no port for the command line" >&2; return 1; }
  export VELNO_WINE_TONE_NAME VELNO_WINE_VANISHING_NAME VELNO_WINE_VANISHING_MODULE VELNO_WINE_PULSE_CLI_PORT
  # The tone: the float source's FIFO fed at the pace of the wall clock. (The null sinks of a
  # server on a busy machine fall behind the clock; a pipe source follows its writer.)
  VELNO_WINE_TONE_NAME=$PULSE_ENV_FLOAT_NAME
  python3 "$here/tone.py" 1000 0.5 48000 2 "$PULSE_ENV_FLOAT_FIFO" </dev/null >/dev/null 2>&1 &
  tone_player=$!
  run_wine "$@"
  local status=$?
  kill "$tone_player" 2>/dev/null
  return "$status"
}

run_wine() {
  # The persistent server keeps each test program from paying wine's start-up again; its
  # descriptors are redirected so that it holds no pipe of ours open.
  if [ -n "$own_prefix" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  # The output goes through a file: a wine service the program starts lives on with the shared
  # server, and must not hold the caller's pipe open.
  local out status
  out=$(mktemp /tmp/velno-wine-out.XXXXXX)
  wine "$@" </dev/null >"$out" 2>&1
  status=$?
  cat "$out"
  rm -f "$out"
  return "$status"
}

if [ "$no_audio" = 1 ]; then
  # A server address that answers nothing: wine finds no PulseAudio and no other device.
  PULSE_SERVER=unix:/nonexistent/velno-test/native run_wine "$@"
  exit $?
fi
# shellcheck source=../e2e/pulse-env.sh
. "$here/../e2e/pulse-env.sh"
pulse_env_run with_audio "$@"
status=$?
# pulse_env_run replaced our exit trap with its own: clean up wine here.
cleanup
exit "$status"
