#!/usr/bin/env bash
# Runs a Windows program under wine beside two local HTTPS servers for localhost (wine's TLS
# matches DNS names only, so the servers' certificates name "localhost"):
#   - one signed by authority A, the authority the program is to trust:
#     VELNO_WINE_HTTPS_TRUSTED_PORT, A's certificate in VELNO_WINE_HTTPS_TRUSTED_CA (a Windows path)
#   - one signed by authority B, which the program adds to the Windows store of the prefix:
#     VELNO_WINE_HTTPS_STORE_PORT, B's certificate in VELNO_WINE_HTTPS_STORE_CA, the server's
#     certificate in VELNO_WINE_HTTPS_STORE_LEAF
# Without WINEPREFIX set, a temporary prefix is made and removed afterwards.
#   wine-https-env.sh PROGRAM.exe [ARGS...]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
make_certs="$here/../../tools/fake-service/make-certs.sh"
command -v wine >/dev/null 2>&1 || { echo "wine-https-env: wine is not installed; skipping" >&2; exit 77; }

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
dir=$(mktemp -d /tmp/velno-wine-https.XXXXXX)
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix="$dir/prefix"
  export WINEPREFIX=$own_prefix
fi
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "$own_prefix" ] && wineserver -k >/dev/null 2>&1
  rm -rf "$dir"
}
trap cleanup EXIT

for name in a b; do
  "$make_certs" ca "$dir/ca-$name" && "$make_certs" leaf "$dir/ca-$name" "$dir/leaf-$name" || exit 1
  python3 "$here/https_server.py" "$dir/leaf-$name/cert.pem" "$dir/leaf-$name/key.pem" "$dir/port-$name" \
    </dev/null >"$dir/server-$name.log" 2>&1 &
  servers+=($!)
done
for _ in $(seq 100); do
  [ -f "$dir/port-a" ] && [ -f "$dir/port-b" ] && break
  sleep 0.1
done
[ -f "$dir/port-a" ] && [ -f "$dir/port-b" ] || { cat "$dir"/server-*.log >&2; exit 1; }
openssl x509 -in "$dir/leaf-b/cert.pem" -out "$dir/leaf-b/leaf.pem"  # the first certificate only

# Windows paths of our files: wine shows the Unix root as drive Z:.
export VELNO_WINE_HTTPS_TRUSTED_PORT=$(cat "$dir/port-a") VELNO_WINE_HTTPS_STORE_PORT=$(cat "$dir/port-b")
export VELNO_WINE_HTTPS_TRUSTED_CA="Z:$dir/ca-a/ca.pem" VELNO_WINE_HTTPS_STORE_CA="Z:$dir/ca-b/ca.pem"
export VELNO_WINE_HTTPS_STORE_LEAF="Z:$dir/leaf-b/leaf.pem"

if [ -n "$own_prefix" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
wineserver -p </dev/null >/dev/null 2>&1
# The output goes through a file: a wine service the program starts lives on with the shared
# server, and must not hold the caller's pipe open.
wine "$@" </dev/null >"$dir/out" 2>&1
status=$?
cat "$dir/out"
exit "$status"
