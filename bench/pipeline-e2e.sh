#!/usr/bin/env bash
# The end-to-end dictation benchmark (bench/pipeline_e2e.py) on a private PulseAudio server that is
# started for it and always stopped; the script itself starts and stops the keyring and the local
# stand-in of the service. Arguments go to the script: --seconds, --runs, --build, --harness,
# --fake-service. Not part of the test run: each 60 s recording is fed at twenty times real time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$here/../tests/e2e/pulse-env.sh" run python3 "$here/pipeline_e2e.py" "$@"
