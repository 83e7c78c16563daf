#!/usr/bin/env bash
# Shows the map demonstration fixture (tools/mapdemo/MapDemo.qml) under a virtual X
# server, with its basemap tiles served by the loopback test server, and saves a picture.
# Usage: tools/mapdemo.sh [output.png] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-mapdemo.png}")
build="${2:-build-release}"
if [ ! -d "$build" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target kv-mapdemo kv-testserver -j 4 >/dev/null

source tools/deps.sh
home=$(mktemp -d)
kv_start_xvfb
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export http_proxy= https_proxy= HTTP_PROXY= HTTPS_PROXY=
export ASAN_OPTIONS=detect_leaks=0  # sanitizer builds: the GL driver leaves leaks behind

"$build/tools/testserver/kv-testserver" --port 0 >"$home/server.txt" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; kill "${KV_XVFB_PID:-}" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 1 50); do
  port=$(awk '/^LISTENING/ { print $2; exit }' "$home/server.txt" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "The test server did not start" >&2; exit 1; }

# The map's tile server setting points at the loopback server.
mkdir -p "$XDG_CONFIG_HOME/kv-mapdemo"
printf '[basemaps]\nosm_template=http://127.0.0.1:%s/%%1\nbing_metadata_base=http://127.0.0.1:%s\n' \
  "$port" "$port" > "$XDG_CONFIG_HOME/kv-mapdemo/maps.ini"

"$build/tools/mapdemo/kv-mapdemo" "$out" >"$home/log.txt" 2>&1 || {
  echo "kv-mapdemo failed (log: $home/log.txt)" >&2; exit 1; }
echo "Saved $out (log: $home/log.txt)"
