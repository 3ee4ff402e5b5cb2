#!/usr/bin/env bash
# The host-bridge benchmark (bench/host_e2e.py): host and application call round trips and the
# PSS of every process at idle, on a private Xvfb + openbox. Arguments go to the script.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec /usr/bin/python3 "$here/host_e2e.py" "$@"
