#!/usr/bin/env bash
# tools/bench.sh run on a copy of the scripts, with stand-ins for cmake (its "benchmarks" are
# small scripts that pass or fail) and dpkg-query (everything installed) first in PATH: a
# failing benchmark must make the script fail, after the others have run.
# Usage: tst_bench.sh PATH/TO/tools
set -uo pipefail
tools=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

root="$work/root"
mkdir -p "$root/tools" "$work/bin"
cp "$tools/bench.sh" "$tools/deps.sh" "$root/tools/"
fa="$root/.deps/node_modules/@fortawesome/fontawesome-free"
mkdir -p "$fa"
printf '{\n  "version": "%s"\n}\n' "$(bash -c 'source "$1"; echo "$KV_FA_VERSION"' v "$tools/deps.sh")" >"$fa/package.json"

cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
for a in "$@"; do
  case "$a" in -*) ;; *) echo "$a install ok installed" ;; esac
done
STANDIN
# A stand-in benchmark: records that it ran, and where (Qt platform, the size of the virtual
# screen it was given, or "none"), then exits with the status given.
cat >"$work/bin/standin-bench" <<'STANDIN'
#!/usr/bin/env bash
work=$1 name=$2 status=$3
echo "$name ran" >>"$work/ran"
screen=none
[ -z "${DISPLAY:-}" ] || screen=$(ps -eo args | awk -v d="$DISPLAY" '$1 ~ /Xvfb$/ && $2 == d { print $5; exit }')
echo "$name ${QT_QPA_PLATFORM:-} ${screen:-none}" >>"$work/where"
exit "$status"
STANDIN
# The benchmarks are named in KV_TEST_BENCHES ("name:status ..."); each records that it ran.
cat >"$work/bin/cmake" <<STANDIN
#!/usr/bin/env bash
[ "\$1" = "--build" ] || exit 0
build=\$2; shift 2
if [ "\$*" = "--target help" ]; then
  for b in \$KV_TEST_BENCHES; do echo "\${b%%:*}: phony"; done
  exit 0
fi
mkdir -p "\$build/bench/group"
for b in \$KV_TEST_BENCHES; do
  printf '#!/usr/bin/env bash\nexec "%s/bin/standin-bench" "%s" "%s" %s\n' "$work" "$work" "\${b%%:*}" "\${b#*:}" \
    >"\$build/bench/group/\${b%%:*}"
  chmod +x "\$build/bench/group/\${b%%:*}"
done
STANDIN
chmod +x "$work/bin/"*

# Runs the copy with the benchmarks given; prints its exit status.
run_bench() {
  rm -rf "$root/build-bench" "$work/ran" "$work/where"
  KV_TEST_BENCHES="$1" PATH="$work/bin:$PATH" bash "$root/tools/bench.sh" "${@:2}" >"$work/out" 2>"$work/err"
  echo $?
}

status=$(run_bench "bench_a:0 bench_b:1 bench_c:0")
[ "$status" != 0 ] || fail "a failing benchmark: bench.sh exited 0"
grep -q '^Failed: bench_b ' "$work/err" || fail "a failing benchmark is not named ($(tail -1 "$work/err"))"
grep -qx 'bench_c ran' "$work/ran" 2>/dev/null || fail "the benchmark after a failing one did not run"

status=$(run_bench "bench_a:0 bench_b:2 bench_c:3")
[ "$status" != 0 ] || fail "two failing benchmarks: bench.sh exited 0"
grep -q '^Failed: bench_b bench_c ' "$work/err" || fail "two failing benchmarks are not both named"

status=$(run_bench "bench_a:0 bench_b:0")
[ "$status" = 0 ] || fail "every benchmark passing: bench.sh exited $status ($(tail -1 "$work/err"))"
[ "$(wc -l <"$work/ran")" = 2 ] || fail "every benchmark passing: not every benchmark ran"

# The map page measures a full-size screen: it gets a virtual one, the others draw off screen.
status=$(run_bench "bench_a:0 bench_mappage:0")
[ "$status" = 0 ] || fail "with the map page: bench.sh exited $status ($(tail -1 "$work/err"))"
grep -q '^bench_a offscreen ' "$work/where" || fail "a benchmark did not draw off screen: $(cat "$work/where")"
grep -qx 'bench_mappage xcb 1920x1200x24' "$work/where" \
  || fail "the map page did not get a 1920x1200 screen: $(cat "$work/where")"

status=$(run_bench "bench_a:0" nomatch)
[ "$status" != 0 ] || fail "a filter that matches nothing: bench.sh exited 0"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "bench.sh: all cases passed"
