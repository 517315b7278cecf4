#!/usr/bin/env bash
# End-to-end tests: runs pytest inside a private mount and network namespace
# in which the panel's real host names resolve to loopback and a test CA is
# trusted system-wide, so the program under test runs unchanged.
#
#   tests/e2e/run.sh BINARY_DIR [pytest args]
#
# BINARY_DIR is the CMake build directory (tolva-rix and
# bench/webview-ref/webview-ref are looked up in it). Examples:
#   tests/e2e/run.sh build                 # everything
#   tests/e2e/run.sh build -m tolva_rix    # only the tests of the program
#   tests/e2e/run.sh build -k reference -x
#   tests/e2e/run.sh build test_bridge.py     # one file (or test_x.py::test_y)
# Environment: TOLVA_E2E_KEEP=1 keeps the work directory (certificates, logs,
# each program's home and output);
# TOLVA_E2E_ARTIFACTS names the directory for screenshots and logs of failed
# tests (default BINARY_DIR/e2e-artifacts); TOLVA_RIX and WEBVIEW_REF name
# the binaries explicitly.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Names that the stand-in server answers for; all of them point at 127.0.0.1.
hosts=(app.tolva.ir play.tolva.ir other.tolva.ir deep.sub.tolva.ir tolva.ir evil.example)

die() { echo "run.sh: $*" >&2; exit 2; }

if [[ "${TOLVA_E2E_IN_NAMESPACE:-}" != 1 ]]; then
    [[ $# -ge 1 ]] || die "usage: $0 BINARY_DIR [pytest args]"
    [[ -d "$1" ]] || die "not a directory: $1"
    bin_dir="$(cd "$1" && pwd)"
    shift
    if [[ "$(id -u)" == 0 ]]; then
        unshare_args=(-mn)
    else
        # A user namespace of our own gives the rights for the mounts, the
        # loopback address and the ports below 1024.
        unshare_args=(-rmn)
    fi
    # The work directory: certificates, logs, each program's home.
    base="$(mktemp -d "${TMPDIR:-/tmp}/tolva-e2e.XXXXXX")"
    chmod 755 "$base"
    # unshare makes the new mount namespace's propagation private, so none
    # of the mounts made inside is seen outside.
    env TOLVA_E2E_IN_NAMESPACE=1 TOLVA_E2E_BASE="$base" \
        unshare "${unshare_args[@]}" -- bash "$here/run.sh" "$bin_dir" "$@" &
    child=$!
    trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
    rc=0
    wait "$child" || rc=$?
    # A signal interrupts the first wait; the child then cleans up and ends.
    while kill -0 "$child" 2>/dev/null; do wait "$child" || rc=$?; done
    if [[ "${TOLVA_E2E_KEEP:-}" == 1 ]]; then
        echo "run.sh: work directory kept: $base" >&2
    else
        rm -rf "$base"
    fi
    exit "$rc"
fi

bin_dir="$1"
shift

work="$TOLVA_E2E_BASE"

# --- X sockets ---------------------------------------------------------
# A display's socket is abstract (private to the network namespace) and a
# file in /tmp/.X11-unix (shared, and the one WebKit's sandboxed web process
# uses). A private socket directory lets two runs use the same display
# number side by side without one removing the other's socket.
mkdir -p "$work/x11-unix"
chmod 1777 "$work/x11-unix"
if [[ ! -d /tmp/.X11-unix ]]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
fi
mount --bind "$work/x11-unix" /tmp/.X11-unix

# --- network -----------------------------------------------------------
ip link set lo up
# glibc's AI_ADDRCONFIG counts no loopback address as configured; without a
# second IPv4 address WebKit's resolver fails every name.
ip addr add 127.0.0.2/8 dev lo

own_netns="$(readlink /proc/self/ns/net)"
pytest_pid=""
# shellcheck disable=SC2317  # called from the EXIT trap
cleanup() {
    local rc=$?
    set +e
    if [[ -n "$pytest_pid" ]]; then
        # conftest.py turns SIGTERM into Ctrl-C: pytest stops and still tears
        # its fixtures down.
        kill -TERM "$pytest_pid" 2>/dev/null
        local _
        for _ in $(seq 100); do
            kill -0 "$pytest_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    # Whatever a test left running lives in this network namespace and
    # nowhere else: end it by pid so nothing outlives the run.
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

# --- names ------------------------------------------------------------
{
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    echo "127.0.0.1 ${hosts[*]}"
    # The machine's own name, so nothing waits on a resolver that this
    # namespace cannot reach.
    echo "127.0.1.1 $(hostname)"
} > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# --- TLS --------------------------------------------------------------
tls="$work/tls"
mkdir -p "$tls"
san="$(printf 'DNS:%s,' "${hosts[@]}")DNS:localhost,IP:127.0.0.1"
openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj "/CN=Tolva e2e test CA" \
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

# One bundle serves GnuTLS (WebKit through glib-networking), OpenSSL and
# libcurl alike.
system_bundle=/etc/ssl/certs/ca-certificates.crt
[[ -f "$system_bundle" ]] || die "no system CA bundle at $system_bundle"
cat "$system_bundle" "$tls/ca.pem" > "$tls/bundle.crt"
mount --bind "$tls/bundle.crt" "$system_bundle"

# --- pytest -----------------------------------------------------------
python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pytest' 2>/dev/null; then
        python="$(command -v "$candidate")"
        break
    fi
done
[[ -n "$python" ]] || die "no python3 with pytest (install python3-pytest)"

artifacts="${TOLVA_E2E_ARTIFACTS:-$bin_dir/e2e-artifacts}"
rm -rf "$artifacts"
mkdir -p "$artifacts"

export TOLVA_E2E_WORK="$work"
export TOLVA_E2E_BINARY_DIR="$bin_dir"
export TOLVA_E2E_ARTIFACTS="$artifacts"
export TOLVA_E2E_TLS_CERT="$tls/server.pem"
export TOLVA_E2E_TLS_KEY="$tls/server.key"
export TOLVA_E2E_TLS_CA="$tls/ca.pem"
export TOLVA_E2E_HOSTS="${hosts[*]}"
export PYTHONDONTWRITEBYTECODE=1

cd "$here"
# Test files named on the command line (test_x.py, test_x.py::test_y, with or
# without a directory) replace the whole directory; anything else is passed
# to pytest as it is.
targets=("$here")
args=()
for arg in "$@"; do
    if [[ "$arg" != -* && "$(basename "${arg%%::*}")" == test_*.py ]]; then
        [[ "${targets[0]}" == "$here" ]] && targets=()
        targets+=("$here/$(basename "${arg%%::*}")${arg#"${arg%%::*}"}")
    else
        args+=("$arg")
    fi
done
# In the background, so that a signal to this script is handled at once
# (bash runs traps only between foreground commands).
"$python" -m pytest --basetemp "$work/pytest" "${targets[@]}" "${args[@]}" &
pytest_pid=$!
rc=0
wait "$pytest_pid" || rc=$?
pytest_pid=""
exit "$rc"
