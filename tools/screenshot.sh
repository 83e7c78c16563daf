#!/usr/bin/env bash
# Starts the program under a virtual X server with a private, temporary home, waits for its
# window and saves a PNG of that window; the program's log is saved beside the picture.
# Usage: tools/screenshot.sh [--server] [--project CODE] [--listino FILE] [output.png] [build-dir] [scene]
#   scene: empty for the program as started; "home", "drawer", "login", "nodoprezzo" or
#   "trattaprezzo" run the developer tool kv-shellscene, which brings the same main window
#   to that state first (the price scenes report the project's first node or route).
#   --server: the program talks to the project-server double of the same build; without it,
#   the private home's server.ini names a loopback port where nothing listens.
#   --project CODE: with --server, the double's project CODE (DEMO0, DEMO1) is downloaded into
#   the private home first, with the double's demonstration login.
#   --listino FILE: the price list FILE (";"-separated) is imported into the private home.
# Needs: the build dependencies of tools/deps.sh, Xvfb, xwd (x11-apps), xwininfo (x11-utils)
# and xwdtopnm/pnmtopng (netpbm). Missing Debian packages are installed (sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
with_server=""
project=""
listino=""
while [ $# -gt 0 ]; do
  case "$1" in
    --server) with_server=1; shift ;;
    --project) project="$2"; shift 2 ;;
    --listino) listino=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
out=$(realpath -m "${1:-screenshot.png}")
log="${out%.png}.log"
build="${2:-build-release}"
scene="${3:-}"
target=kv-zaruruza
app="$build/app/kv-zaruruza"
if [ -n "$scene" ]; then
  target=kv-shellscene
  app="$build/tools/shellscene/kv-shellscene"
fi

source tools/deps.sh
kv_install_deps
kv_apt_install x11-apps x11-utils netpbm

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
fi
echo "Building $target in $build"
cmake --build "$build" --target "$target" ${with_server:+kv-testserver} ${project:+kv-projectdownload} \
  ${listino:+kv-pricing} -j "$(nproc)"

home=$(mktemp -d)
pid=""
server_pid=""
cleanup() {
  [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ ! -f "$home/log.txt" ] || cp "$home/log.txt" "$log"
  rm -rf "$home"
  kill "${KV_XVFB_PID:-}" 2>/dev/null || true
}
kv_start_xvfb
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/runtime"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"
server_url="http://127.0.0.1:9"
if [ -n "$with_server" ]; then
  "$build/tools/testserver/kv-testserver" --project-server --demo >"$home/server.txt" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 50); do grep -q '^LISTENING ' "$home/server.txt" && break; sleep 0.1; done
  server_url="http://127.0.0.1:$(awk '/^LISTENING / { print $2; exit }' "$home/server.txt")"
fi
mkdir -p "$home/config/quimo/kv-zaruruza"
printf '[server]\nhost=%s\ntest_host=%s\n' "$server_url" "$server_url" >"$home/config/quimo/kv-zaruruza/server.ini"
chmod 600 "$home/config/quimo/kv-zaruruza/server.ini"
if [ -n "$project" ]; then
  [ -n "$with_server" ] || { echo "--project needs --server" >&2; exit 1; }
  "$build/tools/projectdownload/kv-projectdownload" --user dimostrazione --password Demo.2024 \
    --project "$project" >>"$home/log.txt" 2>&1 || { echo "Download of $project failed" >&2; exit 1; }
fi
if [ -n "$listino" ]; then
  "$build/tools/pricing/kv-pricing" import-listino "$listino" >>"$home/log.txt" 2>&1 \
    || { echo "Import of $listino failed" >&2; exit 1; }
fi
"$app" $scene >>"$home/log.txt" 2>&1 &
pid=$!
# The main window's title is "Stack"; wait for it to be mapped, then let it paint.
win=""
for _ in $(seq 1 100); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '/"Stack": \(/ { print $1; exit }')
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "No window appeared (log: $log)" >&2; exit 1; }
# A scene animates into place after start-up; software rendering under Xvfb is slow.
if [ -n "$scene" ]; then sleep "${KV_SHOT_WAIT:-6}"; else sleep "${KV_SHOT_WAIT:-2}"; fi
xwd -silent -id "$win" | xwdtopnm 2>/dev/null | pnmtopng > "$out"
echo "Saved $out (log: $log)"
