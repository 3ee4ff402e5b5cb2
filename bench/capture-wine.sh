#!/usr/bin/env bash
# The capture benchmark of the Windows build under wine: the WASAPI adapter on a private
# PulseAudio whose 48 kHz stereo float source plays a tone, through the core's capture start and
# stop. Prints the process's CPU share while capturing (wine's own audio threads included) and
# the time from stop to the RecordingResult, per run. Compare with bench/capture-e2e.sh.
#   bench/capture-wine.sh [BUILD_DIR] [SECONDS] [RUNS]     (default: build-windows 10 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-windows}"
exec "$root/tests/windows/wine-pulse-env.sh" "$build/velno_wasapi_capture_bench.exe" \
  "Velno test float source" "${2:-10}" "${3:-3}"
