#!/usr/bin/env bash
# The floor under the first screen (bench/webkit_floor.cpp): a bare GTK window whose web view
# loads a one-line page, launched several times on a private X server and session bus like the
# first-screen benchmark's; prints each launch and the medians with the load average.
#   bench/webkit-floor.sh [BUILD_DIR] [RUNS (default 7)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-7}"
floor="$build/bench/velno-webkit-floor"
[[ -x "$floor" ]] || { echo "webkit-floor: $floor is not built (cmake --build $build --target velno-webkit-floor)" >&2; exit 2; }
if [[ "${VELNO_FLOOR_DESKTOP:-}" != 1 ]]; then
  # Every process the run starts has ended when it returns (bench/own_processes.py): each launch's
  # session bus starts the accessibility bus and its registry, which outlive it.
  VELNO_FLOOR_DESKTOP=1 exec /usr/bin/python3 "$root/bench/own_processes.py" \
    bash "$root/tests/e2e/x11-env.sh" run "$0" "$build" "$runs"
fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
launches() {
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  for ((i = 1; i <= runs; i++)); do
    # The same painting choice as the application makes on a software renderer.
    # Into a file: a service that the session bus starts keeps a pipe open after the bus ends.
    VELNO_FLOOR_LAUNCHED="$(date +%s.%N)" WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 \
      dbus-run-session -- "$floor" >"$out" 2>/dev/null
    echo "launch $i: $(grep -E '^(main|gtk|mapped|loaded) ' "$out" | tr '\n' ' ')"
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
}
launches | tee /dev/stderr | awk '
  /^launch/ { for (i = 3; i < NF; i += 2) v[$i] = v[$i] " " $(i + 1) }
  END {
    split("main gtk mapped loaded", keys, " ")
    for (q = 1; q <= 4; q++) {
      k = keys[q]
      m = split(substr(v[k], 2), a, " ")
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      printf "median %s: %.3f s\n", k, (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
    }
  }' >&2
