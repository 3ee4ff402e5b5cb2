#!/usr/bin/env bash
# The idle benchmark (bench/idle_cpu.py): CPU of the whole application (velno and every WebKit
# process) over 60 s with the popup shown and the main window hidden, on a private PulseAudio
# server that is started for it and always stopped; the script starts and stops the desktop, the
# keyring and the local stand-in of the service. Arguments go to the script: --runs, --seconds,
# --settle, --signed-in, --compositor, --build. Not part of the test run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec bash "$here/../tests/e2e/pulse-env.sh" run /usr/bin/python3 "$here/idle_cpu.py" "$@"
