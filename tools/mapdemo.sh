#!/usr/bin/env bash
# Shows the map demonstration fixture (tools/mapdemo/MapDemo.qml) under a virtual X
# server, with its basemap tiles served by the loopback test server, and saves a picture;
# the logs are saved beside it. Everything else lives in a temporary home, removed at the end.
# Usage: tools/mapdemo.sh [output.png] [build-dir] [project]
# A third argument "project" shows the project map over a generated project instead.
# Needs: the build dependencies of tools/deps.sh (cpp-httplib for the test server) and Xvfb.
# Missing Debian packages are installed (sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-mapdemo.png}")
log="${out%.png}.log"
build="${2:-build-release}"
program=kv-mapdemo
[ "${3:-}" = project ] && program=kv-mapdemo-project

source tools/deps.sh
kv_install_deps

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_BENCH=OFF
fi
echo "Building $program and kv-testserver in $build"
cmake --build "$build" --target "$program" kv-testserver -j "$(nproc)"

home=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  cat "$home/server.txt" "$home/log.txt" > "$log" 2>/dev/null || true
  rm -rf "$home"
  kill "${KV_XVFB_PID:-}" 2>/dev/null || true
}
kv_start_xvfb
kv_on_exit cleanup
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
export http_proxy= https_proxy= HTTP_PROXY= HTTPS_PROXY=
export ASAN_OPTIONS=detect_leaks=0  # sanitizer builds: the GL driver leaves leaks behind

"$build/tools/testserver/kv-testserver" --host 127.0.0.1 --port 0 >"$home/server.txt" 2>&1 &
server=$!
port=""
for _ in $(seq 1 50); do
  port=$(awk '/^LISTENING/ { print $2; exit }' "$home/server.txt" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "The test server did not start (log: $log)" >&2; exit 1; }

# The map's tile server setting points at the loopback server.
mkdir -p "$XDG_CONFIG_HOME/kv-mapdemo"
printf '[basemaps]\nosm_template=http://127.0.0.1:%s/%%1\nbing_metadata_base=http://127.0.0.1:%s\n' \
  "$port" "$port" > "$XDG_CONFIG_HOME/kv-mapdemo/maps.ini"

"$build/tools/mapdemo/$program" "$out" >"$home/log.txt" 2>&1 || {
  echo "$program failed (log: $log)" >&2; exit 1; }
echo "Saved $out (log: $log)"
