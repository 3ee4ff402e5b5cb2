#!/usr/bin/env bash
# Memory and verification figures of one update download: a package of SIZE MiB (default 100),
# signed at run time by minisign (prehashed, then legacy form), served over HTTPS on 127.0.0.1
# by a small Python server with a certificate of a throw-away authority, downloaded by
# velno-update-measure. Prints figures; checks nothing.
#   bench/update-download.sh [--build BUILD] [--size MiB]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
size=100
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    *) echo "usage: $0 [--build BUILD] [--size MiB]" >&2; exit 2 ;;
  esac
done
measure="$build/bench/velno-update-measure"
[[ -x "$measure" ]] || { echo "build $measure first" >&2; exit 1; }

dir="$(mktemp -d)"
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

bash "$root/tools/fake-service/make-certs.sh" ca "$dir/ca"
bash "$root/tools/fake-service/make-certs.sh" leaf "$dir/ca" "$dir/tls"
mkdir -p "$dir/www/legacy"
head -c "$((size * 1024 * 1024))" /dev/urandom >"$dir/www/velno-setup.exe"
minisign -G -W -p "$dir/key.pub" -s "$dir/key.sec" >/dev/null </dev/null
minisign -S -q -s "$dir/key.sec" -m "$dir/www/velno-setup.exe" -t "version:0.0.3" -x "$dir/prehashed.sig" </dev/null
minisign -S -q -l -s "$dir/key.sec" -m "$dir/www/velno-setup.exe" -t "version:0.0.3" -x "$dir/legacy.sig" </dev/null

python3 - "$dir" <<'PY' &
import http.server, json, os, ssl, sys
d = sys.argv[1]
os.chdir(os.path.join(d, "www"))
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(d, "tls", "cert.pem"), os.path.join(d, "tls", "key.pem"))
server.socket = context.wrap_socket(server.socket, server_side=True)
base = f"https://127.0.0.1:{server.server_address[1]}"
for form, folder in (("prehashed", "."), ("legacy", "legacy")):
    with open(os.path.join(d, form + ".sig")) as f:
        signature = f.read()
    manifest = {"version": "0.0.3", "notes": None, "pub_date": None,
                "platforms": {"linux-x86_64": {"url": base + "/velno-setup.exe", "signature": signature}}}
    with open(os.path.join(folder, "latest.json"), "w") as f:
        json.dump(manifest, f)
with open(os.path.join(d, "port"), "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [[ -s "$dir/port" ]] && break; sleep 0.1; done
port="$(cat "$dir/port")"
pubkey="$(base64 -w0 "$dir/key.pub")"

for form in prehashed legacy; do
  path="latest.json"
  [[ "$form" == legacy ]] && path="legacy/latest.json"
  echo "== ${size} MiB package, $form signature"
  "$measure" "https://127.0.0.1:$port/$path" "$pubkey" "$dir/ca/ca.pem" "$dir/$form.sig"
done
