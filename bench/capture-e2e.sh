#!/usr/bin/env bash
# The end-to-end capture benchmark (bench/capture_e2e.py) on a private PulseAudio server that is
# started for it and always stopped. Arguments go to the script: --seconds, --runs, --harness.
# Not part of the test run: a 60 s capture takes a minute of real time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$here/../tests/e2e/pulse-env.sh" run python3 "$here/capture_e2e.py" "$@"
