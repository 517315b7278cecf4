#!/usr/bin/env bash
# End-to-end tests: runs pytest inside a private mount and network namespace
# (namespace.sh) in which the panel's real host names resolve to loopback and
# a test CA is trusted system-wide, so the program under test runs unchanged.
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
# shellcheck source-path=SCRIPTDIR source=namespace.sh
source "$here/namespace.sh"

ns_label=run.sh
ns_env=TOLVA_E2E  # TOLVA_E2E_IN_NAMESPACE, TOLVA_E2E_BASE, TOLVA_E2E_KEEP
ns_kind=e2e
# Names that the stand-in server answers for; all of them point at 127.0.0.1.
ns_hosts=(app.tolva.ir play.tolva.ir other.tolva.ir deep.sub.tolva.ir tolva.ir evil.example)

if ! ns_inside; then
    ns_enter "$here/run.sh" "BINARY_DIR [pytest args]" "$@"
fi

bin_dir="$1"
shift
ns_prepare

# --- pytest -----------------------------------------------------------
python=""
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import pytest' 2>/dev/null; then
        python="$(command -v "$candidate")"
        break
    fi
done
[[ -n "$python" ]] || ns_die "no python3 with pytest (install python3-pytest)"

artifacts="${TOLVA_E2E_ARTIFACTS:-$bin_dir/e2e-artifacts}"
rm -rf "$artifacts"
mkdir -p "$artifacts"

export TOLVA_E2E_WORK="$ns_work"
export TOLVA_E2E_BINARY_DIR="$bin_dir"
export TOLVA_E2E_ARTIFACTS="$artifacts"
export TOLVA_E2E_TLS_CERT="$ns_tls_cert"
export TOLVA_E2E_TLS_KEY="$ns_tls_key"
export TOLVA_E2E_TLS_CA="$ns_tls_ca"
export TOLVA_E2E_HOSTS="${ns_hosts[*]}"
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
ns_run "$python" -m pytest --basetemp "$ns_work/pytest" "${targets[@]}" "${args[@]}"
