#!/usr/bin/env bash
# The benchmark suite: runs bench/bench.py inside the same kind of private
# mount + network namespace as the end-to-end tests (tests/e2e/run.sh): the
# panel's host names on loopback, a test CA trusted system-wide, a private
# X socket directory. The driver itself brings up the HTTPS site, Xvfb with
# openbox and the session bus through the e2e harness modules.
#
#   bench/run-bench.sh BUILD_DIR [bench.py args]
#
# BUILD_DIR is a Release build tree (tolva-rix, bench/webview-ref/webview-ref
# and the micro-benchmark programs in it). `make bench` builds it and calls
# this. TOLVA_BENCH_KEEP=1 keeps the work directory (logs, each run's home).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The names the stand-in site answers for, all on 127.0.0.1.
hosts=(app.tolva.ir play.tolva.ir tolva.ir)

die() { echo "run-bench.sh: $*" >&2; exit 2; }

if [[ "${TOLVA_BENCH_IN_NAMESPACE:-}" != 1 ]]; then
    [[ $# -ge 1 ]] || die "usage: $0 BUILD_DIR [bench.py args]"
    [[ -d "$1" ]] || die "not a directory: $1"
    build_dir="$(cd "$1" && pwd)"
    shift
    if [[ "$(id -u)" == 0 ]]; then
        unshare_args=(-mn)
    else
        # Our own user namespace gives the rights for the mounts, the
        # loopback address and ports 80 and 443.
        unshare_args=(-rmn)
    fi
    base="$(mktemp -d "${TMPDIR:-/tmp}/tolva-bench.XXXXXX")"
    chmod 755 "$base"
    env TOLVA_BENCH_IN_NAMESPACE=1 TOLVA_BENCH_BASE="$base" \
        unshare "${unshare_args[@]}" -- bash "$here/run-bench.sh" "$build_dir" "$@" &
    child=$!
    trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
    rc=0
    wait "$child" || rc=$?
    while kill -0 "$child" 2>/dev/null; do wait "$child" || rc=$?; done
    if [[ "${TOLVA_BENCH_KEEP:-}" == 1 ]]; then
        echo "run-bench.sh: work directory kept: $base" >&2
    else
        rm -rf "$base"
    fi
    exit "$rc"
fi

build_dir="$1"
shift
work="$TOLVA_BENCH_BASE"

# A private X socket directory: the display's file socket (the one the
# sandboxed web process uses) cannot clash with a parallel e2e run.
mkdir -p "$work/x11-unix"
chmod 1777 "$work/x11-unix"
if [[ ! -d /tmp/.X11-unix ]]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
fi
mount --bind "$work/x11-unix" /tmp/.X11-unix

ip link set lo up
# glibc's AI_ADDRCONFIG counts no loopback address as configured; without a
# second IPv4 address WebKit's resolver fails every name.
ip addr add 127.0.0.2/8 dev lo

own_netns="$(readlink /proc/self/ns/net)"
driver_pid=""
# shellcheck disable=SC2317  # called from the EXIT trap
cleanup() {
    local rc=$?
    set +e
    if [[ -n "$driver_pid" ]]; then
        kill -TERM "$driver_pid" 2>/dev/null
        local _
        for _ in $(seq 100); do
            kill -0 "$driver_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    # Everything the run started lives in this network namespace: end it
    # by pid so that nothing outlives the run.
    local pass entry pid
    for pass in TERM KILL; do
        for entry in /proc/[0-9]*; do
            pid="${entry#/proc/}"
            [[ "$pid" == "$$" ]] && continue
            [[ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" == "$own_netns" ]] || continue
            kill "-$pass" "$pid" 2>/dev/null
        done
        [[ "$pass" == TERM ]] && sleep 0.5
    done
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

{
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    echo "127.0.0.1 ${hosts[*]}"
    echo "127.0.1.1 $(hostname)"
} > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

tls="$work/tls"
mkdir -p "$tls"
san="$(printf 'DNS:%s,' "${hosts[@]}")DNS:localhost,IP:127.0.0.1"
openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj "/CN=Tolva bench test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=${hosts[0]}" 2>/dev/null
cat > "$tls/server.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$san
authorityKeyIdentifier=keyid
subjectKeyIdentifier=hash
EOF
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -out "$tls/server.pem" -days 2 -extfile "$tls/server.ext" 2>/dev/null

# WebKit (GnuTLS through glib-networking) trusts the system bundle;
# chromium trusts the NSS database the driver makes in its home.
system_bundle=/etc/ssl/certs/ca-certificates.crt
[[ -f "$system_bundle" ]] || die "no system CA bundle at $system_bundle"
cat "$system_bundle" "$tls/ca.pem" > "$tls/bundle.crt"
mount --bind "$tls/bundle.crt" "$system_bundle"

export TOLVA_BENCH_WORK="$work"
export TOLVA_BENCH_TLS_CERT="$tls/server.pem"
export TOLVA_BENCH_TLS_KEY="$tls/server.key"
export TOLVA_BENCH_TLS_CA="$tls/ca.pem"
export PYTHONDONTWRITEBYTECODE=1

# In the background, so that a signal to this script is handled at once.
python3 "$here/bench.py" --build "$build_dir" "$@" &
driver_pid=$!
rc=0
wait "$driver_pid" || rc=$?
driver_pid=""
exit "$rc"
