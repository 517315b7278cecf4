#!/bin/sh
# Runs every fuzz target (or the named ones) for a set time, a few at once.
#   fuzz/run.sh <fuzz build dir> <seconds each> <parallel runs> [target...]
# Each target grows its own corpus in <build>/fuzz/corpus/<target>, seeded
# from fuzz/corpus/<target>; a crash leaves its input in
# <build>/fuzz/artifacts/<target>/ and the log in <build>/fuzz/logs/.
# Exits non-zero when any target found a crash.
set -eu

build=${1:?fuzz build dir}
seconds=${2:?seconds}
parallel=${3:?parallel runs}
shift 3
here=$(cd "$(dirname "$0")" && pwd)
out="$build/fuzz"

targets="$*"
if [ -z "$targets" ]; then
  targets=$(ls "$here/corpus")
fi

# clang 16's runtime looks for the symbolizer beside itself only.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer > /dev/null; then
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
  export ASAN_SYMBOLIZER_PATH
fi

mkdir -p "$out/logs"
for t in $targets; do
  [ -x "$out/fuzz_$t" ] || { echo "no fuzz target fuzz_$t in $out" >&2; exit 2; }
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
done

echo "fuzzing for ${seconds}s each, $parallel at once:" $targets
# shellcheck disable=SC2016
printf '%s\n' $targets | xargs -P "$parallel" -I{} sh -c '
  t=$1 out=$2 here=$3 seconds=$4
  dict=
  [ -f "$here/dict/$t.dict" ] && dict="-dict=$here/dict/$t.dict"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 $dict \
    -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "$here/corpus/$t" \
    > "$out/logs/$t.log" 2>&1 || true
' sh {} "$out" "$here" "$seconds" || true

failed=0
for t in $targets; do
  log="$out/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
  corpus=$(ls "$out/corpus/$t" | wc -l)
  crashes=$(ls "$out/artifacts/$t" | wc -l)
  if grep -q -E 'ERROR: (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|runtime error:|invariant failed' "$log" ||
     [ "$crashes" -gt 0 ] || [ -z "$took" ]; then
    status=FAIL
    failed=1
  else
    status=ok
  fi
  printf '%-18s %-4s %8s runs %5ss corpus %5s crash files %s\n' "$t" "$status" "${runs:-?}" "${took:-?}" \
    "$corpus" "$crashes"
  if [ "$status" = FAIL ]; then
    grep -m 3 -E 'invariant failed|ERROR:|runtime error:' "$log" | sed 's/^/    /'
    ls "$out/artifacts/$t" | sed "s|^|    $out/artifacts/$t/|"
  fi
done
exit "$failed"
