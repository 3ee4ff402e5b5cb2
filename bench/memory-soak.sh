#!/usr/bin/env bash
# The memory soaks (bench/memory_soak.py): velno signed in at idle for half an hour, or two
# hundred dictations in a row, with its resident and anonymous memory and the web process's
# sampled as they go, on a private PulseAudio server that is started for it and always stopped;
# the script starts and stops the desktop, the keyring and the local stand-in of the service.
#   bench/memory-soak.sh idle [--minutes 30] [--warmup 2] [--every 30] [--build build]
#   bench/memory-soak.sh dictations [--dictations 200] [--warmup-dictations 20] [--build build]
# Not part of the test run: it takes as long as it says.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$here/../tests/e2e/pulse-env.sh" run /usr/bin/python3 "$here/memory_soak.py" "$@"
