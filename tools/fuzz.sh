#!/usr/bin/env bash
# Runs fuzz targets of tests/fuzz with libFuzzer: a clang build with AddressSanitizer and
# UBSan in build-fuzz/, each target for the given time on a working copy of its corpus (the
# seeds in tests/fuzz/corpus/ are only read). A crash, leak or failed check leaves its input
# in build-fuzz/findings/<target>/; add it to the target's corpus once fixed.
# Usage: tools/fuzz.sh [seconds per target, default 600] [target...]   (default: every target)
# Needs: clang and libclang-rt-14-dev besides the build dependencies (installed when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true

source tools/deps.sh
kv_install_deps
kv_apt_install "${KV_FUZZ_DEBIAN_PACKAGES[@]}"

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKV_SANITIZE=ON -DKV_FUZZ=ON -DKV_BUILD_BENCH=OFF
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ls tests/fuzz/fuzz_*.cpp | xargs -n 1 basename | sed 's/\.cpp$//')
fi
cmake --build "$build" -j "${KV_JOBS:-$(nproc)}" --target "${targets[@]}"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen http_proxy= https_proxy= HTTP_PROXY= HTTPS_PROXY=
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=fast_unwind_on_malloc=0:malloc_context_size=30 # leaks inside Qt keep their frames
failed=()
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  echo "=== $t ($seconds s)"
  status=0
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$t" > "$build/$t.log" 2>&1 || status=$?
  grep -v '^#[0-9]*\s*\(NEW\|REDUCE\|pulse\)' "$build/$t.log" | tail -n 40
  [ "$status" -eq 0 ] || failed+=("$t")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Findings (inputs in $build/findings/): ${failed[*]}" >&2
  exit 1
fi
