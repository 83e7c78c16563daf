#!/usr/bin/env bash
# Starts the program under a virtual X server with a private, temporary home, waits for its
# window and saves a PNG of that window; the program's log is saved beside the picture.
# Usage: tools/screenshot.sh [--server] [--project CODE [--photos]] [--listino FILE] [--full-disk] [output.png] [build-dir] [scene]
#   scene: empty for the program as started; "home", "drawer" or "login" run the developer
#   tool kv-shellscene, which brings the same main window to that state first. The scenes
#   over the double need --server: "login-failed", "login-ok", "projects", "download-midway",
#   "download-done", "download-home", "download-switch" (see tests/qml/scenes/ShellScene.qml); "tratteln",
#   "cavi", "groups", "group-list", "permits", "permit-doc", "registry", "folder-dialog",
#   "nodoprezzo" and "trattaprezzo" need a downloaded project too;
#   so does "export" ("Report variazioni" run into ~/export; its files are listed in the log).
#   "trattelnab" (the as-built route form of an underground route with laid and unlaid cables
#   and minitubes) and "caviab" ("Tutti i cavi") need a downloaded format-1 project:
#   --server --project DEMO1.
#   "nodipt" (the node form of the project's node with the most items, terminations, house
#   numbers and photos) needs a downloaded format-0 project: --server --project DEMO0.
#   "nodiptab" (the as-built node form of the format-1 manhole with the most bay types,
#   splices and accessories) needs a downloaded format-1 project: --server --project DEMO1.
#   "sync-done", "sync-failed" (the double fails the session close) and "backup-sent" need
#   both: --server --project DEMO0 (see tests/qml/scenes/SyncScenes.qml). "listino",
#   "listino-voce" and "listino-test" (the price-list pages as the administrator) need --server
#   (see tests/qml/scenes/ListinoScenes.qml). "photonotes" (a node photo given a "PTE" point
#   with a text and a dashed line, left and opened again) needs the project's photos:
#   --server --project DEMO0 --photos (see tests/qml/scenes/PhotoNotesScenes.qml).
#   "map0" (the project map at zoom 17 in theme 2, a node selected with its note; "map0-aerial"
#   the same over the imagery basemap) needs --server --project DEMO0; "map1" (zoom 18 on the
#   building with the most drops, the drops panel open on it and its drop lines drawn)
#   --server --project DEMO1
#   (see tests/qml/scenes/MapScenes.qml).
#   "map-open" (the project map as it first opens, without a saved view) needs --server --project.
#   "project-status" (DEMO0's state page with four variants the double adds), "import-done"
#   (a generated folder imported as a new project by the administrator) and "offline-done"
#   (the offline tiles of a small area, the basemap served by the double) need --server
#   --project DEMO0 (see tests/qml/scenes/SyncScenes.qml).
#   "question" (the drawer's "Connetti a Test" question) and "users" (the user tiles as the
#   administrator; "user-rev" the reviewer's editor opened from its tile) need --server;
#   "backup-dialog" (the notice of a backup just made) --server --project DEMO0
#   (see tests/qml/scenes/ScreenScenes.qml).
#   "backgrounds" (the project map over DEMO0's network-plan layers, committed first by the
#   administrator with kv-projectimport, downloaded through "Download sfondi" and drawn under
#   the network) needs --server --project DEMO0 (see tests/qml/scenes/BackgroundScenes.qml).
#   --server: the program talks to the project-server double of the same build; without it,
#   the private home's server.ini names a loopback port where nothing listens.
#   --project CODE: before the program starts, kv-projectdownload loads that project of the
#   double (DEMO0, DEMO1) into the private home, as the demonstration account.
#   --photos: that download fetches the project's photos too.
#   --listino FILE: the price list FILE (";"-separated) is imported into the private home.
#   --full-disk: the program runs as on a disk with room for its settings files only (its
#   files stop growing at 24 KiB), so its first start cannot write the work database's tables.
# Needs: the build dependencies of tools/deps.sh, Xvfb, xwd (x11-apps), xwininfo (x11-utils)
# and xwdtopnm/pnmtopng (netpbm). Missing Debian packages are installed (sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
with_server=""
project=""
listino=""
photos=""
full_disk=""
while [ $# -gt 0 ]; do
  case "$1" in
    --server) with_server=1; shift ;;
    --project) project="$2"; shift 2 ;;
    --listino) listino=$(realpath "$2"); shift 2 ;;
    --photos) photos=1; shift ;;
    --full-disk) full_disk=1; shift ;;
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

# Scenes over the project-server double: the accounts they log in with, the request the
# midway picture holds, and the line the scene prints once it is in place.
server_scene=""
import_scene=""
pni_scene=""
case "$scene" in
  login-failed|login-ok|projects|download-midway|download-done|download-home|download-switch|export) server_scene=1 ;;
  sync-done|sync-failed|backup-sent) server_scene=1 ;;
  listino|listino-voce|listino-test) server_scene=1 ;;
  project-status|offline-done) server_scene=1 ;;
  question|backup-dialog|users|user-rev) server_scene=1 ;;
  import-done) server_scene=1; import_scene=1 ;;
  backgrounds) server_scene=1; import_scene=1; pni_scene=1 ;;
esac
if [ -n "$server_scene" ] && [ -z "$with_server" ]; then
  echo "Scene $scene needs the project-server double: add --server" >&2
  exit 2
fi
scene_args=()
server_scene_prepare() {
  local admin demo
  admin=$(awk '$1 == "ACCOUNT" && $4 == "ADMIN" && $5 == "active" { print $2, $3; exit }' "$home/server.txt")
  demo=$(awk '$1 == "ACCOUNT" && $2 == "dimostrazione" { print $2, $3; exit }' "$home/server.txt")
  # shellcheck disable=SC2206 # user and password hold no blanks
  scene_args=(--admin $admin --demo $demo)
  if [ "$scene" = "download-midway" ]; then
    # Step 7 of 21 waits on its request while the picture is taken.
    curl -sf -X POST -H 'Content-Type: application/json' "$server_url/_ctl/fail" \
      -d '{"path":"/tivel/services/kvcoll/getTratteInf","mode":"stall","times":1}' >/dev/null
  fi
  if [ "$scene" = "sync-failed" ]; then
    # The run's session close (step 36 of 54) gets HTTP 500.
    curl -sf -X POST -H 'Content-Type: application/json' "$server_url/_ctl/fail" \
      -d '{"path":"/tivel/services/kvcoll/stopEdit","mode":"status","status":500,"times":1}' >/dev/null
  fi
  # Project administration scenes
  if [ "$scene" = "project-status" ]; then
    local demo0
    demo0=$(curl -sf "$server_url/_ctl/projects" \
      | python3 -c 'import json,sys; print(next(p["pkid"] for p in json.load(sys.stdin) if p["code"] == "DEMO0"))')
    curl -sf -X POST -H 'Content-Type: application/json' "$server_url/_ctl/variants" \
      -d "{\"pkid\":$demo0,\"count\":4}" >/dev/null
  fi
  if [ "$scene" = "import-done" ]; then
    "$build/tools/sampleproject/kv-sampleproject" --nodes 120 --seed 5 --import-folder "$home/Rete Ovest" >/dev/null
    scene_args+=(--folder "$home/Rete Ovest")
  fi
  if [ "$scene" = "offline-done" ]; then
    # The basemap from the double, never from the real tile servers.
    printf '[basemaps]\nosm_template=%s/%%1\nbing_metadata_base=%s\n' "$server_url" "$server_url" \
      >"$home/config/quimo/kv-zaruruza/maps.ini"
    chmod 600 "$home/config/quimo/kv-zaruruza/maps.ini"
  fi
  # Background-layer scene: the plan, the CNO areas, the restoration patches and the route
  # graph of DEMO0 (the double's 200 nodes, seed 1000) committed as network-plan layers.
  if [ "$scene" = "backgrounds" ]; then
    local demo0 supply
    demo0=$(curl -sf "$server_url/_ctl/projects" \
      | python3 -c 'import json,sys; print(next(p["pkid"] for p in json.load(sys.stdin) if p["code"] == "DEMO0"))')
    for supply in 0 2 4 7; do
      "$build/tools/sampleproject/kv-sampleproject" --nodes 200 --seed 1000 --pni-folder "$home/pni-$supply" \
        --supply "$supply" >/dev/null
      KV_PASSWORD="${admin#* }" "$build/tools/projectimport/kv-projectimport" --user "${admin% *}" \
        --folder "$home/pni-$supply" --pni "$supply" --project "$demo0" >>"$home/pni.txt" 2>&1 \
        || { cat "$home/pni.txt" >&2; echo "Network-plan layer $supply was not committed" >&2; exit 1; }
    done
  fi
}
scene_wait() {
  for _ in $(seq 1 600); do
    grep -q "SCENE READY" "$home/log.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "Scene $scene did not reach its state (log: $log)" >&2
  return 1
}

source tools/deps.sh
kv_install_deps
kv_apt_install x11-apps x11-utils netpbm ${server_scene:+curl}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
fi
echo "Building $target in $build"
cmake --build "$build" --target "$target" ${with_server:+kv-testserver} ${project:+kv-projectdownload} \
  ${listino:+kv-pricing} ${import_scene:+kv-sampleproject} ${pni_scene:+kv-projectimport} -j "$(nproc)"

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
kv_on_exit cleanup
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
  # The double's demonstration account is a member of its demonstration projects.
  account=$(awk '/^ACCOUNT dimostrazione / { print $2, $3; exit }' "$home/server.txt")
  [ -n "$account" ] || account=$(awk '/^ACCOUNT .* active$/ { print $2, $3; exit }' "$home/server.txt")
  read -r user password <<<"$account"
  echo "Downloading project $project as $user"
  KV_PASSWORD="$password" "$build/tools/projectdownload/kv-projectdownload" --user "$user" --project "$project" \
    ${photos:+--photos} >"$home/download.txt" 2>&1 || { cat "$home/download.txt" >&2; echo "Download of $project failed" >&2; exit 1; }
fi
if [ -n "$listino" ]; then
  "$build/tools/pricing/kv-pricing" import-listino "$listino" >>"$home/download.txt" 2>&1 \
    || { cat "$home/download.txt" >&2; echo "Import of $listino failed" >&2; exit 1; }
fi
[ -z "$server_scene" ] || server_scene_prepare
if [ -n "$full_disk" ]; then
  # SIGXFSZ ignored: a write past the limit fails as on a full disk instead of killing.
  (trap '' XFSZ; ulimit -f 24; export QML_DISABLE_DISK_CACHE=1; exec "$app" "${scene_args[@]}" $scene) \
    >"$home/log.txt" 2>&1 &
else
  "$app" "${scene_args[@]}" $scene >"$home/log.txt" 2>&1 &
fi
pid=$!
# The main window's title is "Stack"; wait for it to be mapped, then let it paint.
win=""
for _ in $(seq 1 100); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '/"Stack": \(/ { print $1; exit }')
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || { echo "No window appeared (log: $log)" >&2; exit 1; }
# Every scene prints "SCENE READY" once it is in place and drawn, however slow the build.
[ -z "$scene" ] || scene_wait
sleep "${KV_SHOT_WAIT:-2}"
# A scene with a window of its own over the main one (Qt's folder dialog) is taken from that
# window.
if [ "$scene" = "folder-dialog" ]; then
  dialog=$(xwininfo -root -tree 2>/dev/null | awk '/"Please choose a folder": \(/ { print $1; exit }')
  xwd -silent -id "${dialog:-$win}" | xwdtopnm 2>/dev/null | pnmtopng > "$out"
else
  xwd -silent -id "$win" | xwdtopnm 2>/dev/null | pnmtopng > "$out"
fi
[ "$scene" != "export" ] || (cd "$home/export" && find . -type f | sort) >>"$home/log.txt"
echo "Saved $out (log: $log)"
