#!/usr/bin/env bash
# A benchmark of a build unfit for figures (no optimisation, or sanitizers): asked for figures
# it refuses with status 2 and prints why, no figure; with --small it compares its two sides,
# passes and prints nothing on standard output.
# Usage: tst_benchmodes.sh PATH/TO/BENCHMARK, or PATH/TO/BATCH NAME (a benchmark of a batch)
set -uo pipefail
bench=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"${bench[@]}" >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "asked for figures: status $status, not 2"
grep -q 'no figures or ratios from this build' "$work/out" || fail "asked for figures: no reason given: $(cat "$work/out")"
! grep -qi 'ratio [0-9]' "$work/out" || fail "asked for figures: a ratio was printed: $(cat "$work/out")"

"${bench[@]}" --small >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || fail "small mode: status $status: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "small mode printed on standard output: $(cat "$work/out")"
grep -q 'comparison(s) held' "$work/err" || fail "small mode: no comparison reported: $(cat "$work/err")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "benchmark modes: all cases passed"
