#!/usr/bin/env bash
# The real host's figures (tests/e2e/ui-smoke/measure.py): launch to the first screen, the page
# bridge's round trip, the idle popup's CPU and the web processes' memory after every view, on the
# smoke's scene (Xvfb, openbox, xcompmgr, keyring, stand-in service, private PulseAudio).
#   bench/ui-smoke-measure.sh [BUILD_DIR] [--idle-seconds 60]      (BUILD_DIR: default build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [[ $# -gt 0 && $1 != --* ]]; then build="$(cd "$1" && pwd)"; shift; fi
exec bash "$root/tests/e2e/pulse-env.sh" run /usr/bin/python3 "$root/tests/e2e/ui-smoke/measure.py" \
  --velno "$build/src/velno" --fake-service "$build/tools/fake-service/velno-fake-service" \
  --make-certs "$root/tools/fake-service/make-certs.sh" --test-ca-dir "$build/test-ca" \
  --keyring-env "$root/tests/e2e/keyring-env.sh" --notify-server "$build/tests/fake-notification-server" \
  --out "$build/test-output" "$@"
