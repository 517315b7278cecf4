#!/usr/bin/env bash
# The benchmark suite: runs bench/bench.py inside the same kind of private
# mount + network namespace as the end-to-end tests (tests/e2e/namespace.sh):
# the panel's host names on loopback, a test CA trusted system-wide, a
# private X socket directory. The driver itself brings up the HTTPS site, Xvfb with
# openbox and the session bus through the e2e harness modules.
#
#   bench/run-bench.sh BUILD_DIR [bench.py args]
#
# BUILD_DIR is a Release build tree (tolva-rix, bench/webview-ref/webview-ref
# and the micro-benchmark programs in it). `make bench` builds it and calls
# this. TOLVA_BENCH_KEEP=1 keeps the work directory (logs, each run's home).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=../tests/e2e/namespace.sh
source "$here/../tests/e2e/namespace.sh"

ns_label=run-bench.sh
ns_env=TOLVA_BENCH  # TOLVA_BENCH_IN_NAMESPACE, TOLVA_BENCH_BASE, TOLVA_BENCH_KEEP
ns_kind=bench
# The names the stand-in site answers for, all on 127.0.0.1.
ns_hosts=(app.tolva.ir play.tolva.ir tolva.ir)

if ! ns_inside; then
    ns_enter "$here/run-bench.sh" "BUILD_DIR [bench.py args]" "$@"
fi

build_dir="$1"
shift
# WebKit trusts the test CA through the system bundle; chromium through the
# NSS database the driver makes in its home from TOLVA_BENCH_TLS_CA.
ns_prepare

export TOLVA_BENCH_WORK="$ns_work"
export TOLVA_BENCH_TLS_CERT="$ns_tls_cert"
export TOLVA_BENCH_TLS_KEY="$ns_tls_key"
export TOLVA_BENCH_TLS_CA="$ns_tls_ca"
export PYTHONDONTWRITEBYTECODE=1

ns_run python3 "$here/bench.py" --build "$build_dir" "$@"
