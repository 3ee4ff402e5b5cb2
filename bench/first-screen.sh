#!/usr/bin/env bash
# Launch to the first real screen, signed in against the stand-in, and the settings overlay's
# opening (bench/first_screen.py): several launches with their medians and the load average.
#   bench/first-screen.sh [BUILD_DIR] [--runs 7] [--overlay-runs 7] [--ajustes-at X,Y] [--compare VELNO] [--floor]
# --floor: each round also launches the bare web view of bench/webkit-floor.sh on the same desktop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [[ $# -gt 0 && $1 != --* ]]; then build="$(cd "$1" && pwd)"; shift; fi
# Every process the run starts has ended when it returns (bench/own_processes.py).
exec /usr/bin/python3 "$root/bench/own_processes.py" /usr/bin/python3 "$root/bench/first_screen.py" \
  --velno "$build/src/velno" --harness "$build/tests/velno-harness" \
  --fake-service "$build/tools/fake-service/velno-fake-service" \
  --make-certs "$root/tools/fake-service/make-certs.sh" --test-ca-dir "$build/test-ca" \
  --keyring-env "$root/tests/e2e/keyring-env.sh" "$@"
