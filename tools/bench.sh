#!/usr/bin/env bash
# Builds every benchmark in a Release build without sanitizers (build-bench/) and runs them
# one after the other; each prints its build type, its figures, the reference's and the ratio.
# A benchmark whose two sides end differently (or whose side fails) exits non-zero; the script
# then names it at the end and exits 1, after running the others.
# Usage: tools/bench.sh [name-filter]   e.g. tools/bench.sh tilecache
# Needs: the build dependencies of tools/deps.sh (installed when missing, sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-}"

source tools/deps.sh
kv_install_deps

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF \
  -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=ON
mapfile -t benches < <(cmake --build "$build" --target help | sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p' | grep -v '_autogen' | sort)
[ -z "$filter" ] || mapfile -t benches < <(printf '%s\n' "${benches[@]}" | grep -- "$filter")
[ ${#benches[@]} -gt 0 ] || { echo "No benchmark matches '$filter'" >&2; exit 1; }
echo "Building: ${benches[*]}"
cmake --build "$build" -j "$(nproc)" --target "${benches[@]}"

home=$(mktemp -d)
kv_on_exit 'rm -rf "$home"'
# The benchmarks that measure what a full-size screen shows run on a virtual display of that
# size; the others draw off screen.
screen_benches=" bench_mappage "
if [[ " ${benches[*]} " == *"$screen_benches"* ]]; then
  kv_start_xvfb 1920x1200x24
fi
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen http_proxy= https_proxy= HTTP_PROXY= HTTPS_PROXY=
failed=()
for b in "${benches[@]}"; do
  exe=$(find "$build/bench" -type f -name "$b" -perm -u+x | head -n 1)
  echo "=== $b"
  status=0
  if [[ "$screen_benches" == *" $b "* ]]; then
    QT_QPA_PLATFORM=xcb "$exe" || status=$?
  else
    "$exe" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "$b exited with status $status" >&2
    failed+=("$b")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed: ${failed[*]} (${#failed[@]} of ${#benches[@]} benchmarks)" >&2
  exit 1
fi
echo "All ${#benches[@]} benchmarks ran; every comparison of their two sides held."
