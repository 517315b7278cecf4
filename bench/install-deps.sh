#!/usr/bin/env bash
# Installs the packages of bench/deps.txt that are missing (`make bench`
# runs it after `make deps`); apt-get update runs only when one is missing.
set -euo pipefail
list="$(dirname "${BASH_SOURCE[0]}")/deps.txt"
sudo=""
[[ "$(id -u)" == 0 ]] || sudo=sudo
missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done < "$list"
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "installing for the benchmarks: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
