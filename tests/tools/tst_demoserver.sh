#!/usr/bin/env bash
# The demonstration server's start in ./run.sh (tools/demoserver.sh, sourced as run.sh sources it)
# with the real double: the accounts it prints, a second start while one runs, a port another
# program holds, and a data folder on a full disk.
# Usage: tst_demoserver.sh PATH/TO/demoserver.sh PATH/TO/kv-testserver
set -uo pipefail
script=$(realpath "$1")
server=$(realpath "$2")
work=$(mktemp -d)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs kv_demo_server in a bash of its own as run.sh does (set -euo pipefail); prints its status
# and writes the double's process id (when it started one) to $work/pid.
start() {
  local folder=$1 port=$2
  bash -c 'set -euo pipefail; source "$1"; kv_demo_server "$2" "$3" "$4" "" ""
           echo "${KV_DEMO_PID}" >"$5"; echo "${KV_DEMO_URL}" >"$5.url"; kv_demo_print_accounts "$KV_DEMO_LOG" "$KV_DEMO_URL"' \
    start "$script" "$server" "$folder" "$port" "$work/pid" >"$work/out" 2>"$work/err"
  echo $?
}

# A free port: one the kernel gives and takes back.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

port=$(free_port)
mkdir -p "$work/data"

# The first start: the double listens and both accounts a newcomer needs are printed.
status=$(start "$work/data" "$port")
first=$(cat "$work/pid" 2>/dev/null)
[ -n "$first" ] && started+=("$first")
if [ "$status" != 0 ] || [ -z "$first" ]; then
  fail "first start: status $status, no double ($(cat "$work/err"))"
else
  grep -q "^Demonstration server: http://127.0.0.1:$port user: dimostrazione password: Demo.2024$" "$work/out" \
    || fail "first start: the designer's account is not printed ($(head -1 "$work/out"))"
  grep -q "user: amministratore password: Ammin.2024$" "$work/out" \
    || fail "first start: the administrator's account is not printed"
  log_before=$(cat "$work/data/demo-server.log")

  # A second start on the same data folder uses the running double; its log stays whole.
  for asked in "$port" "$(free_port)"; do
    status=$(start "$work/data" "$asked")
    second=$(cat "$work/pid" 2>/dev/null)
    [ -z "$second" ] || started+=("$second")
    [ "$status" = 0 ] || fail "second start on port $asked: status $status ($(cat "$work/err"))"
    [ -z "$second" ] || fail "second start on port $asked: a second double was started"
    [ "$(cat "$work/pid.url")" = "http://127.0.0.1:$port" ] \
      || fail "second start on port $asked: it gives $(cat "$work/pid.url"), not the running double"
    grep -q "already runs (process $first)" "$work/out" || fail "second start on port $asked: not said"
    [ "$(cat "$work/data/demo-server.log")" = "$log_before" ] || fail "second start on port $asked: the log changed"
    kill -0 "$first" 2>/dev/null || fail "second start on port $asked: the first double is gone"
  done

  # Another data folder on the port the double holds: refused, with the port named.
  mkdir -p "$work/other"
  status=$(start "$work/other" "$port")
  other=$(cat "$work/pid" 2>/dev/null)
  [ -z "$other" ] || started+=("$other")
  [ "$status" != 0 ] || fail "a port in use: the start succeeded"
  grep -q "cannot listen on port $port: another program uses it. KV_DEMO_PORT chooses another port." "$work/err" \
    || fail "a port in use: no message ($(cat "$work/err"))"

  # Once the double has ended, the next start starts one again.
  kill "$first"
  for _ in $(seq 1 300); do
    kill -0 "$first" 2>/dev/null || break
    sleep 0.1
  done
  status=$(start "$work/data" "$port")
  third=$(cat "$work/pid" 2>/dev/null)
  [ -z "$third" ] || started+=("$third")
  [ "$status" = 0 ] && [ -n "$third" ] || fail "start after the double ended: status $status ($(cat "$work/err"))"
fi

# A data folder on a full disk: the double's own reason, not the port. A small tmpfs in a mount
# namespace of its own (as root, or as a user allowed user namespaces).
full_disk() {
  mount -t tmpfs -o size=16k tmpfs "$work/full" || exit 77
  set -euo pipefail
  source "$script"
  status=0
  kv_demo_server "$server" "$work/full" "$(free_port)" "" "" || status=$?
  echo "status $status" >&2
  [ -z "$KV_DEMO_PID" ] || { kill "$KV_DEMO_PID"; wait "$KV_DEMO_PID" || true; }
  umount "$work/full"
}
mkdir -p "$work/full"
export -f full_disk free_port
export script server work
unshare_args=(-m)
[ "$(id -u)" = 0 ] || unshare_args=(-r -m)
unshare "${unshare_args[@]}" bash -c full_disk >"$work/out" 2>"$work/err"
case $? in
  77|1)
    if grep -q "^status " "$work/err"; then
      fail "full disk: the check could not run to its end ($(cat "$work/err"))"
    else
      echo "full disk: skipped, no mount namespace with a tmpfs here ($(head -1 "$work/err"))"
    fi ;;
  *)
    grep -q "^status 1$" "$work/err" || fail "full disk: the start did not fail ($(cat "$work/err"))"
    grep -q "did not start: .*disk is full" "$work/err" || fail "full disk: not the double's reason ($(cat "$work/err"))"
    ! grep -q KV_DEMO_PORT "$work/err" || fail "full disk: the port is blamed" ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "demoserver.sh: all cases passed"
