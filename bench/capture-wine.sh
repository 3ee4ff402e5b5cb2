#!/usr/bin/env bash
# The capture benchmark of the Windows build under wine: the WASAPI adapter on a private
# PulseAudio whose 48 kHz stereo float source plays a tone, through the core's capture start and
# stop. Prints the process's CPU share while capturing (wine's own audio threads included) and
# the time from stop to the RecordingResult, per run; then the share of the prefix's wineserver
# over the whole run (the program's start included), work the process's own figure leaves out.
# Compare with bench/capture-e2e.sh.
#   bench/capture-wine.sh [BUILD_DIR] [SECONDS] [RUNS]     (default: build-windows 10 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/velno-wine-bench-XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
teardown() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap teardown EXIT
wineboot --init >/dev/null 2>&1
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1  # the prefix's services start outside the figure
server=""
for pid in $(pgrep -x 'wineserver(64)?' || true); do
  if { tr "\0" "\n" <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then server=$pid; fi
done
server_ticks() { [[ -n "$server" ]] && awk '{print $14 + $15}' "/proc/$server/stat"; }

ticks_before=$(server_ticks || echo 0)
started=$(date +%s%N)
"$root/tests/windows/wine-pulse-env.sh" "$build/velno_wasapi_capture_bench.exe" \
  "Velno test float source" "${2:-10}" "${3:-3}"
ticks_after=$(server_ticks || echo 0)
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
if [[ -n "$server" ]]; then
  awk -v t=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" -v ms="$elapsed_ms" \
    'BEGIN { printf "wineserver: %.2f %% of one core over %.1f s\n", 100 * t / hz / (ms / 1000), ms / 1000 }'
else
  echo "wineserver: not found, no figure"
fi
