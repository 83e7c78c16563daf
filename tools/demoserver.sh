# Sourced by run.sh: starts the demonstration project server (the project-server double), or
# finds the one another ./run.sh already runs on the same state file and uses it.
#
# One double per data folder: the double holds demo-server.lock (flock; it inherits the lock from
# the ./run.sh that started it) for as long as it runs; the file holds its process id. It writes
# "LISTENING <port>" and its "ACCOUNT <user> <password> ..." lines to demo-server.log, or, when
# it cannot start, one line "kv-testserver: <reason>".

# The password of USER in the double's log.
kv_demo_password() {
  awk -v user="$1" '$1 == "ACCOUNT" && $2 == user { print $3; exit }' "$2" 2>/dev/null || true
}

# The port the double of the log listens on; empty before it listens.
kv_demo_listening_port() {
  awk '$1 == "LISTENING" { print $2; exit }' "$1" 2>/dev/null || true
}

# Closes the lock in this shell; a double started keeps holding it.
kv_demo_unlock() {
  if [ -n "${KV_DEMO_LOCK_FD:-}" ]; then
    exec {KV_DEMO_LOCK_FD}>&-
    KV_DEMO_LOCK_FD=""
  fi
}

# Prints the address and the two accounts a newcomer needs. $1 the log, $2 the address.
kv_demo_print_accounts() {
  echo "Demonstration server: $2 user: dimostrazione password: $(kv_demo_password dimostrazione "$1")"
  echo "Administrator (price list and user pages): user: amministratore password: $(kv_demo_password amministratore "$1")"
}

kv_demo_port_taken() {
  echo "The demonstration server cannot listen on port $1: another program uses it." \
    "KV_DEMO_PORT chooses another port." >&2
}

# Why a double that ended before it listened did not start, for the user. $1 the log, $2 the
# port asked for, $3 the data folder, $4 the double's exit status.
kv_demo_failure() {
  local log=$1 port=$2 folder=$3 status=$4 reason free
  reason=$(sed -n 's/^kv-testserver: //p' "$log" 2>/dev/null | tail -n 1 || true)
  if [[ "$reason" == "cannot listen on "* ]]; then
    kv_demo_port_taken "$port"
  elif [ -n "$reason" ]; then
    echo "The demonstration server did not start: $reason" >&2
  else
    free=$(df -Pk "$folder" 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
    if [ "${free:-1}" = 0 ]; then
      echo "The demonstration server did not start (exit status $status): the disk holding $folder is full." >&2
    else
      echo "The demonstration server ended with status $status before it listened, and said nothing." >&2
    fi
  fi
  echo "Its log: $log" >&2
}

# kv_demo_server SERVER DATA_FOLDER PORT API_USER API_PASSWORD
# Starts the double SERVER on 127.0.0.1:PORT with its state in DATA_FOLDER, or finds the one
# already running there. Sets KV_DEMO_URL (its address), KV_DEMO_LOG and KV_DEMO_PID (the double
# this call started; empty when it uses another's). Returns 1, having said why, when there is no
# double to use.
kv_demo_server() {
  local server=$1 folder=$2 port=$3 api_user=$4 api_password=$5
  local lock="$folder/demo-server.lock" log="$folder/demo-server.log"
  local args owner listening status
  KV_DEMO_LOG=$log
  KV_DEMO_PID=""
  KV_DEMO_URL=""
  exec {KV_DEMO_LOCK_FD}>>"$lock"
  # A second ./run.sh waits here for the first one's double (it may still be starting).
  for _ in $(seq 1 1200); do
    if flock -n "$KV_DEMO_LOCK_FD"; then
      break
    fi
    owner=$(cat "$lock" 2>/dev/null || true)
    listening=$(kv_demo_listening_port "$log")
    if [ -n "$owner" ] && [ -n "$listening" ] && kill -0 "$owner" 2>/dev/null; then
      KV_DEMO_URL="http://127.0.0.1:$listening"
      echo "The demonstration server of another ./run.sh already runs (process $owner); it stops when" \
        "that ./run.sh ends."
      [ "$listening" = "$port" ] || echo "It listens on port $listening, not on the port $port KV_DEMO_PORT asks for."
      kv_demo_unlock
      return 0
    fi
    sleep 0.1
  done
  if ! flock -n "$KV_DEMO_LOCK_FD"; then
    echo "The demonstration server of another ./run.sh holds $lock but never started listening." \
      "Its log: $log" >&2
    kv_demo_unlock
    return 1
  fi

  # The double's library would share a port another double listens on: refuse it here.
  if [ "$port" != 0 ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    kv_demo_port_taken "$port"
    kv_demo_unlock
    return 1
  fi
  # This ./run.sh starts the double; the log lists the accounts with their passwords: owner-only.
  : >"$lock"
  (umask 077; : >"$log")
  chmod 600 "$log"
  args=(--project-server --port "$port" --state "$folder/demo-server.db" --demo)
  # The API password reaches the double through its environment, not the process list.
  [ -n "$api_user" ] && args+=(--user "$api_user")
  KV_TESTSERVER_PASSWORD="$api_password" "$server" "${args[@]}" >"$log" 2>&1 &
  KV_DEMO_PID=$!
  echo "$KV_DEMO_PID" 2>/dev/null >"$lock" || true # on a full disk the double says why it ends
  # It ends at once when it cannot start; seeding a new state may take a while.
  for _ in $(seq 1 1200); do
    [ -z "$(kv_demo_listening_port "$log")" ] || break
    kill -0 "$KV_DEMO_PID" 2>/dev/null || break
    sleep 0.1
  done
  listening=$(kv_demo_listening_port "$log")
  if [ -z "$listening" ]; then
    status=0
    if kill -0 "$KV_DEMO_PID" 2>/dev/null; then
      kill "$KV_DEMO_PID" 2>/dev/null
      echo "The demonstration server did not start listening within two minutes." >&2
      echo "Its log: $log" >&2
    else
      wait "$KV_DEMO_PID" || status=$?
      kv_demo_failure "$log" "$port" "$folder" "$status"
    fi
    KV_DEMO_PID=""
    kv_demo_unlock
    return 1
  fi
  KV_DEMO_URL="http://127.0.0.1:$listening"
  kv_demo_unlock
}
