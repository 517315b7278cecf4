#!/bin/sh
# Runs a command that trusts a throw-away test CA, with no change to the
# program: in a private mount namespace, the system CA bundle is replaced by
# a copy that also holds the test CA (libcurl and OpenSSL read it from
# /etc/ssl/certs/ca-certificates.crt).
#
#   with-test-ca.sh COMMAND [ARG...]
#
# TOLVA_TEST_TLS_DIR names a folder with server.crt/server.key (issued by the
# test CA for 127.0.0.1 and localhost) and untrusted.crt/untrusted.key (a
# self-signed certificate for the same names that nothing trusts).
set -eu

bundle=/etc/ssl/certs/ca-certificates.crt

if [ "${1:-}" = "--inside" ]; then
  shift
  mount --bind "$TOLVA_TEST_TLS_DIR/bundle.crt" "$bundle"
  exec "$@"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/signin-tls.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

names="subjectAltName=IP:127.0.0.1,DNS:localhost"
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tolva test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$dir/ca.key" -out "$dir/ca.crt"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.csr"
  printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.crt"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "$names" \
    -keyout "$dir/untrusted.key" -out "$dir/untrusted.crt"
} >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; exit 1; }
cat "$bundle" "$dir/ca.crt" >"$dir/bundle.crt"

export TOLVA_TEST_TLS_DIR="$dir"
# The test server is on loopback; a proxy from the environment must not
# stand in between.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
if [ "$(id -u)" = 0 ]; then
  unshare --mount --propagation private "$0" --inside "$@"
else
  unshare --map-root-user --mount --propagation private "$0" --inside "$@"
fi
