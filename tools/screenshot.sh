#!/usr/bin/env bash
# Starts the program under a virtual X server with a private home, waits for its window
# and saves a PNG of that window.   Usage: tools/screenshot.sh [output.png] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshot.png}")
build="${2:-build-release}"
app="$build/app/kv-zaruruza"
if [ ! -x "$app" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target kv-zaruruza -j "$(nproc)" >/dev/null
fi
for tool in xwd:x11-apps xwininfo:x11-utils xwdtopnm:netpbm; do
  command -v "${tool%%:*}" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${tool##*:}" >/dev/null
done

source tools/deps.sh
home=$(mktemp -d)
kv_start_xvfb
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$app" >"$home/log.txt" 2>&1 &
pid=$!
# Wait for a mapped top-level window of the program, then give it a moment to paint.
for _ in $(seq 1 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q 'Kelvra'; then break; fi
  sleep 0.2
done
sleep 2
xwd -silent -name Kelvra | xwdtopnm 2>/dev/null | pnmtopng > "$out"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
echo "Saved $out (log: $home/log.txt)"
