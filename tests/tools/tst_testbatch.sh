#!/usr/bin/env bash
# A folder's test batch runs the one test it is named, by its first argument or by
# KV_TEST_CLASS, with Qt Test's own options after the name; with no name, or a name it does not
# hold, it runs nothing, lists its tests and fails with status 2.
# Usage: tst_testbatch.sh PATH/TO/BATCH TEST FUNCTION (a test the batch holds, one of its functions)
set -uo pipefail
batch=$1 test=$2 function=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

unset KV_TEST_CLASS
"$batch" >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "no name: status $status, not 2"
grep -qw "$test" "$work/err" || fail "no name: $test not listed: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "no name: a test ran: $(cat "$work/out")"

"$batch" "$test" -functions >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || fail "named first: status $status: $(cat "$work/err")"
grep -q "^$function()" "$work/out" || fail "named first: $function not listed: $(cat "$work/out")"

KV_TEST_CLASS=$test "$batch" -functions >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || fail "named by KV_TEST_CLASS: status $status: $(cat "$work/err")"
grep -q "^$function()" "$work/out" || fail "named by KV_TEST_CLASS: $function not listed: $(cat "$work/out")"

KV_TEST_CLASS=tst_no_such_test "$batch" -functions >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 2 ] || fail "a name it does not hold: status $status, not 2"
[ ! -s "$work/out" ] || fail "a name it does not hold: a test ran: $(cat "$work/out")"

"$batch" "$test" "$function" >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] || fail "one function: status $status: $(cat "$work/out" "$work/err")"
grep -q "PASS   : .*::$function()" "$work/out" || fail "one function did not run: $(cat "$work/out")"
! grep -q "PASS   : .*::[a-zA-Z]*()" <(grep -v -e "::$function()" -e "::initTestCase()" -e "::cleanupTestCase()" "$work/out") \
  || fail "other functions ran too: $(cat "$work/out")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "test batch: all cases passed"
