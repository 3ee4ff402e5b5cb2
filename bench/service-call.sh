#!/usr/bin/env bash
# A service call's latency through velno-harness against the local stand-in (bench/service_call.py):
# the first history_list of a process that starts with a stored session (the keyring read, the token's
# exchange and storage before the request), the first call of a process without one (a wrong-password
# sign-in), calls with the connection open, and a local command beside them.
# The script starts and stops the keyring and the stand-in itself. Arguments go to the script:
# --runs, --calls, --settle, --build, --harness, --fake-service.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 "$here/service_call.py" "$@"
