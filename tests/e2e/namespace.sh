# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # the ns_ variables are the interface with the sourcing script
# The private mount + network namespace in which the end-to-end tests
# (tests/e2e/run.sh) and the benchmarks (bench/run-bench.sh) run: the
# panel's real host names resolve to loopback, a test CA is trusted
# system-wide and the X socket directory is private, so the programs under
# test run unchanged. Sourced, not run.
#
# The sourcing script sets:
#   ns_label    its name in messages ("run.sh: ...")
#   ns_env      the prefix of its environment variables: PREFIX_IN_NAMESPACE
#               (1 inside the namespace, for the script and all it starts),
#               PREFIX_BASE (the work directory, inside) and PREFIX_KEEP
#               (1 keeps the work directory after the run)
#   ns_kind     a word for the work directory's name and the test CA's
#   ns_hosts    (array) the names that resolve to 127.0.0.1; the first one
#               is the server certificate's subject
# and then, as a script that runs itself a second time inside:
#
#   if ! ns_inside; then
#       ns_enter "$here/SCRIPT" "DIR [args]" "$@"   # does not return
#   fi
#   dir="$1"; shift             # made absolute by ns_enter
#   ns_prepare                  # sets ns_work, ns_tls_cert, ns_tls_key, ns_tls_ca
#   ...                         # exports for the command
#   ns_run COMMAND [ARGS...]    # does not return: exits with COMMAND's status
#
# On exit, or on SIGTERM, SIGINT or SIGHUP, COMMAND is asked to end
# (SIGTERM, 10 s), then every process left in the namespace is ended by pid,
# and the work directory is removed.

ns_die() {
    echo "$ns_label: $*" >&2
    exit 2
}

# True in the second run, inside the namespace.
ns_inside() {
    local marker="${ns_env}_IN_NAMESPACE"
    [[ "${!marker:-}" == 1 ]]
}

# ns_enter SCRIPT USAGE DIR [ARGS...]: runs `bash SCRIPT DIR ARGS...` in a
# new namespace with DIR made absolute, waits for it and exits with its
# status. USAGE is the text after "usage: $0".
ns_enter() {
    local script="$1" usage="$2"
    shift 2
    [[ $# -ge 1 ]] || ns_die "usage: $0 $usage"
    [[ -d "$1" ]] || ns_die "not a directory: $1"
    local dir
    dir="$(cd "$1" && pwd)"
    shift
    local -a unshare_args
    if [[ "$(id -u)" == 0 ]]; then
        unshare_args=(-mn)
    else
        # A user namespace of our own gives the rights for the mounts, the
        # loopback address and the ports below 1024.
        unshare_args=(-rmn)
    fi
    # The work directory: certificates, logs, each program's home.
    local base
    base="$(mktemp -d "${TMPDIR:-/tmp}/tolva-$ns_kind.XXXXXX")"
    chmod 755 "$base"
    # unshare makes the new mount namespace's propagation private, so none
    # of the mounts made inside is seen outside.
    env "${ns_env}_IN_NAMESPACE=1" "${ns_env}_BASE=$base" \
        unshare "${unshare_args[@]}" -- bash "$script" "$dir" "$@" &
    # Global: the trap below runs outside this function.
    ns_child=$!
    trap 'kill -TERM "$ns_child" 2>/dev/null' TERM INT HUP
    local rc=0
    wait "$ns_child" || rc=$?
    # A signal interrupts the first wait; the child then cleans up and ends.
    while kill -0 "$ns_child" 2>/dev/null; do wait "$ns_child" || rc=$?; done
    local keep="${ns_env}_KEEP"
    if [[ "${!keep:-}" == 1 ]]; then
        echo "$ns_label: work directory kept: $base" >&2
    else
        rm -rf "$base"
    fi
    exit "$rc"
}

# Inside: the private X socket directory, loopback, the clean-up on exit,
# the hosts file and the test CA.
ns_prepare() {
    local base_var="${ns_env}_BASE"
    ns_work="${!base_var}"

    # --- X sockets -----------------------------------------------------
    # A display's socket is abstract (private to the network namespace)
    # and a file in /tmp/.X11-unix (shared, and the one WebKit's sandboxed
    # web process uses). A private socket directory lets two runs use the
    # same display number side by side without one removing the other's
    # socket.
    mkdir -p "$ns_work/x11-unix"
    chmod 1777 "$ns_work/x11-unix"
    if [[ ! -d /tmp/.X11-unix ]]; then
        mkdir -p /tmp/.X11-unix
        chmod 1777 /tmp/.X11-unix
    fi
    mount --bind "$ns_work/x11-unix" /tmp/.X11-unix

    # --- network -------------------------------------------------------
    ip link set lo up
    # glibc's AI_ADDRCONFIG counts no loopback address as configured;
    # without a second IPv4 address WebKit's resolver fails every name.
    ip addr add 127.0.0.2/8 dev lo

    ns_netns="$(readlink /proc/self/ns/net)"
    ns_pid=""
    trap ns_cleanup EXIT
    trap 'exit 143' TERM INT HUP

    # --- names ---------------------------------------------------------
    {
        echo "127.0.0.1 localhost"
        echo "::1 localhost ip6-localhost ip6-loopback"
        echo "127.0.0.1 ${ns_hosts[*]}"
        # The machine's own name, so nothing waits on a resolver that this
        # namespace cannot reach.
        echo "127.0.1.1 $(hostname)"
    } > "$ns_work/hosts"
    mount --bind "$ns_work/hosts" /etc/hosts

    # --- TLS -----------------------------------------------------------
    local tls="$ns_work/tls"
    mkdir -p "$tls"
    local san
    san="$(printf 'DNS:%s,' "${ns_hosts[@]}")DNS:localhost,IP:127.0.0.1"
    openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
        -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj "/CN=Tolva $ns_kind test CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
        -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=${ns_hosts[0]}" 2>/dev/null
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
    ns_tls_cert="$tls/server.pem"
    ns_tls_key="$tls/server.key"
    ns_tls_ca="$tls/ca.pem"

    # One bundle serves GnuTLS (WebKit through glib-networking), OpenSSL
    # and libcurl alike.
    local system_bundle=/etc/ssl/certs/ca-certificates.crt
    [[ -f "$system_bundle" ]] || ns_die "no system CA bundle at $system_bundle"
    cat "$system_bundle" "$tls/ca.pem" > "$tls/bundle.crt"
    mount --bind "$tls/bundle.crt" "$system_bundle"
}

# ns_run COMMAND [ARGS...]: runs COMMAND and exits with its status.
ns_run() {
    # In the background, so that a signal to this script is handled at once
    # (bash runs traps only between foreground commands).
    "$@" &
    ns_pid=$!
    local rc=0
    wait "$ns_pid" || rc=$?
    ns_pid=""
    exit "$rc"
}

# shellcheck disable=SC2317  # called from the EXIT trap
ns_cleanup() {
    local rc=$?
    set +e
    if [[ -n "$ns_pid" ]]; then
        # SIGTERM first, so the command can end its own way: conftest.py
        # turns it into Ctrl-C and pytest still tears its fixtures down.
        kill -TERM "$ns_pid" 2>/dev/null
        local _
        for _ in $(seq 100); do
            kill -0 "$ns_pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    # Whatever the run left running lives in this network namespace and
    # nowhere else: end it by pid so nothing outlives the run.
    local pass entry pid
    for pass in TERM KILL; do
        for entry in /proc/[0-9]*; do
            pid="${entry#/proc/}"
            [[ "$pid" == "$$" ]] && continue
            [[ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" == "$ns_netns" ]] || continue
            kill "-$pass" "$pid" 2>/dev/null
        done
        [[ "$pass" == TERM ]] && sleep 0.5
    done
    exit "$rc"
}
