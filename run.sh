#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the program.
# The program needs a graphical session (an X11 or Wayland desktop, or DISPLAY set).
#
# While server.ini is new or names a server on this machine, a demonstration project server
# (the project-server double) is started first on 127.0.0.1 and stopped when the program ends.
# It keeps its state in the program's data folder and holds the demonstration projects DEMO0
# and DEMO1 with their account.
#   ./run.sh [program arguments]   the double, then the program
#   ./run.sh --server-only         the double alone, until Ctrl-C
# KV_DEMO_PORT sets the double's port (default 8642).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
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

# Keep a local server.ini in step with the port the double listens on.
sed -i -E "s#^(host|test_host)=https?://(127\.0\.0\.1|localhost)(:[0-9]+)?/?\$#\1=$local_url#" "$ini"

api_user="$(ini_value api user)"
api_password="$(ini_value api password)"
log="$data_dir/demo-server.log"
args=(--project-server --port "$port" --state "$data_dir/demo-server.db" --demo)
# The API password reaches the double through its environment, not the process list.
[ -n "$api_user" ] && args+=(--user "$api_user")
# The log lists the demonstration accounts with their passwords: owner-only.
(umask 077; : >"$log")
chmod 600 "$log"
KV_TESTSERVER_PASSWORD="$api_password" ./build-release/tools/testserver/kv-testserver "${args[@]}" >"$log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^LISTENING ' "$log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^LISTENING ' "$log"; then
  echo "The demonstration server did not start on port $port (see $log); KV_DEMO_PORT chooses another." >&2
  exit 1
fi
read -r demo_user demo_password < <(awk '$1 == "ACCOUNT" && $2 == "dimostrazione" { print $2, $3; exit }' "$log")
echo "Demonstration server: $local_url user: ${demo_user:-dimostrazione} password: ${demo_password:-?}"

if [ -n "$server_only" ]; then
  wait "$server_pid"
  exit $?
fi
check_display
status=0
./build-release/app/kv-zaruruza "$@" || status=$?
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
trap - EXIT
exit "$status"
