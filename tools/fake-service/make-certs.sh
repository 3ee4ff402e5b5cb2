#!/usr/bin/env bash
# Certificates for the local stand-in of the service, made with the openssl CLI (no key is
# ever committed):
#   make-certs.sh ca DIR              a certificate authority: DIR/ca.pem, DIR/ca.key
#   make-certs.sh leaf CA_DIR DIR     a server certificate for localhost and 127.0.0.1 signed
#                                     by that authority: DIR/cert.pem (with the chain), DIR/key.pem
#   make-certs.sh self-signed DIR     a server certificate no authority vouches for
set -euo pipefail

days=825
curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

# Whether the certificate in FILE carries an ECDSA signature whose r and s both fill the curve's
# 32 bytes. Wine's certificate check joins r and s without padding them, so it refuses one in
# about a hundred signatures (a leading zero byte); the tests under wine take only full ones.
full_length_signature() {
  local file=$1 offset
  offset=$(openssl asn1parse -in "$file" | awk -F: '/BIT STRING/ { last = $1 } END { print last + 0 }')
  openssl asn1parse -in "$file" -strparse "$offset" |
    awk -F: '/INTEGER/ { v = $NF; sub(/^00/, "", v); if (length(v) != 64) bad = 1; n++ } END { exit !(n == 2 && !bad) }'
}

# Runs a signing command until its certificate FILE has a full-length signature.
sign_until_full_length() {
  local file=$1 tries
  shift
  for tries in $(seq 64); do
    "$@" && full_length_signature "$file" && return 0
  done
  echo "make-certs: no full-length signature after $tries tries" >&2
  return 1
}

make_ca() {
  local dir=$1
  mkdir -p "$dir"
  sign_until_full_length "$dir/ca.pem.tmp" \
    openssl req -x509 "${curve[@]}" -keyout "$dir/ca.key.tmp" -out "$dir/ca.pem.tmp" -days "$days" \
    -subj "/CN=Velno local test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  chmod 600 "$dir/ca.key.tmp"
  mv "$dir/ca.key.tmp" "$dir/ca.key"
  mv "$dir/ca.pem.tmp" "$dir/ca.pem"
}

make_leaf() {
  local ca=$1 dir=$2
  mkdir -p "$dir"
  local ext="$dir/leaf.ext"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$ext"
  openssl req "${curve[@]}" -keyout "$dir/key.pem" -out "$dir/leaf.csr" -subj "/CN=localhost" 2>/dev/null
  sign_until_full_length "$dir/leaf.pem" \
    openssl x509 -req -in "$dir/leaf.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
    -CAserial "$dir/ca.srl" -out "$dir/leaf.pem" -days "$days" -extfile "$ext" 2>/dev/null
  cat "$dir/leaf.pem" "$ca/ca.pem" >"$dir/cert.pem"
  chmod 600 "$dir/key.pem"
  rm -f "$dir/leaf.csr" "$dir/leaf.pem" "$dir/ca.srl" "$ext"
}

make_self_signed() {
  local dir=$1
  mkdir -p "$dir"
  sign_until_full_length "$dir/cert.pem" \
    openssl req -x509 "${curve[@]}" -keyout "$dir/key.pem" -out "$dir/cert.pem" -days "$days" \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
  chmod 600 "$dir/key.pem"
}

case "${1:-}" in
  ca) [[ $# -eq 2 ]] && make_ca "$2" ;;
  leaf) [[ $# -eq 3 ]] && make_leaf "$2" "$3" ;;
  self-signed) [[ $# -eq 2 ]] && make_self_signed "$2" ;;
  *) echo "usage: make-certs.sh ca DIR | leaf CA_DIR DIR | self-signed DIR" >&2; exit 2 ;;
esac
