#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the program.
# The program needs a graphical session (an X11 or Wayland desktop, or DISPLAY set).
#
# While server.ini is new or names a server on this machine, a demonstration project server
# (the project-server double) is started first on 127.0.0.1 and stopped when the program ends.
# It keeps its state in the program's data folder and holds the demonstration projects DEMO0
# and DEMO1 with their accounts (a designer and an administrator, printed at the start).
#   ./run.sh [program arguments]   the double, then the program
#   ./run.sh --server-only         the double alone, until Ctrl-C
# KV_DEMO_PORT sets the double's port (default 8642). While another ./run.sh runs a double on
# the same data folder, the program uses that one (and --server-only says so and ends).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
source tools/demoserver.sh
kv_install_deps

server_only=""
if [ "${1:-}" = "--server-only" ]; then server_only=1; shift; fi

targets="kv-zaruruza kv-testserver"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
cmake --build build-release -j "$(nproc)" --target $targets

# The program's log goes to this terminal; it stops with its window or Ctrl+C.
check_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No graphical session (DISPLAY and WAYLAND_DISPLAY are unset): the program needs one." >&2
    echo "Start it from a desktop session, or see tools/screenshot.sh for a virtual X server." >&2
    exit 1
  fi
  echo "Starting kv-zaruruza; its log goes to this terminal (standard error)."
  echo "To stop it: close its window, or press Ctrl+C here."
}

port="${KV_DEMO_PORT:-8642}"
config_dir="${XDG_CONFIG_HOME:-$HOME/.config}/quimo/kv-zaruruza"
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/quimo/kv-zaruruza"
ini="$config_dir/server.ini"
local_url="http://127.0.0.1:$port"

# One key of server.ini ("section" "key"), without surrounding quotes.
ini_value() {
  awk -F= -v section="[$1]" -v key="$2" '
    /^\[/ { in_section = ($0 == section); next }
    in_section && $1 == key { sub(/^[^=]*=/, ""); gsub(/^"|"$/, ""); print; exit }' "$ini"
}

mkdir -p "$config_dir" "$data_dir"
if [ ! -f "$ini" ]; then
  # A fresh installation talks to the demonstration server, with an API account of its own.
  api_password="$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')"
  (umask 077; printf '[server]\nhost=%s\ntest_host=%s\n\n[api]\nuser=kelvraAPI\npassword=%s\n' \
    "$local_url" "$local_url" "$api_password" >"$ini")
fi
chmod 600 "$ini"

host="$(ini_value server host)"
if ! printf '%s' "$host" | grep -Eq '^https?://(127\.0\.0\.1|localhost)(:[0-9]+)?/?$'; then
  # A real server is configured: nothing to start.
  [ -n "$server_only" ] && { echo "server.ini names $host: no demonstration server to start" >&2; exit 1; }
  check_display
  exec ./build-release/app/kv-zaruruza "$@"
fi

api_user="$(ini_value api user)"
api_password="$(ini_value api password)"
trap 'kill ${KV_DEMO_PID:-} 2>/dev/null || true' EXIT
kv_demo_server ./build-release/tools/testserver/kv-testserver "$data_dir" "$port" "$api_user" "$api_password" || exit 1
local_url=$KV_DEMO_URL
# Keep a local server.ini in step with the port the double listens on.
sed -i -E "s#^(host|test_host)=https?://(127\.0\.0\.1|localhost)(:[0-9]+)?/?\$#\1=$local_url#" "$ini"
kv_demo_print_accounts "$KV_DEMO_LOG" "$local_url"

if [ -n "$server_only" ]; then
  if [ -z "$KV_DEMO_PID" ]; then
    echo "Not starting a second one: the command-line tools and ./run.sh use the one running." >&2
    exit 1
  fi
  wait "$KV_DEMO_PID"
  exit $?
fi
[ -n "$KV_DEMO_PID" ] || echo "The program uses that server."
check_display
status=0
./build-release/app/kv-zaruruza "$@" || status=$?
if [ -n "$KV_DEMO_PID" ]; then
  kill "$KV_DEMO_PID" 2>/dev/null || true
  wait "$KV_DEMO_PID" 2>/dev/null || true
fi
trap - EXIT
exit "$status"
