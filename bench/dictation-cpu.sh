#!/usr/bin/env bash
# CPU of one dictation from outside (bench/dictation_cpu.py): the web process, its llvmpipe
# threads and velno, idle, with the main window open behind the target and with it hidden, on a
# private PulseAudio server that is started for it and always stopped; the script starts and
# stops the desktop, the keyring and the local stand-in of the service.
#   bench/dictation-cpu.sh [BUILD_DIR] [--runs 5] [--compare VELNO]
# Every process the run starts has ended when it returns (bench/own_processes.py).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [[ $# -gt 0 && $1 != --* ]]; then build="$(cd "$1" && pwd)"; shift; fi
exec bash "$root/tests/e2e/pulse-env.sh" run /usr/bin/python3 "$root/bench/own_processes.py" \
  /usr/bin/python3 "$root/bench/dictation_cpu.py" --build "$build" "$@"
