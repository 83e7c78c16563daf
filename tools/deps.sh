# Sourced by run.sh and test.sh: installs what a fresh Debian 12 machine lacks.
# Idempotent: does nothing when every package is already there.

KV_DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtbase5-private-dev qtdeclarative5-dev qtdeclarative5-private-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev qtmultimedia5-dev
  qtpositioning5-dev libqt5sensors5-dev libqt5sql5-sqlite qml-module-qtquick2
  qml-module-qtquick-window2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-dialogs qml-module-qtquick-controls qml-module-qtgraphicaleffects
  qml-module-qt-labs-calendar qml-module-qtmultimedia qml-module-qtpositioning
  qml-module-qtsensors qml-module-qttest libqt5multimedia5-plugins libqt5svg5
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libcurl4-openssl-dev
  libgeos-dev libgeos++-dev libproj-dev proj-data libshp-dev libxlsxwriter-dev
  zlib1g-dev libminizip-dev libcpp-httplib-dev libsecret-1-dev libsqlite3-dev libboost-dev xvfb xauth sqlite3
  python3-openpyxl python3-pyshp python3-pyproj gdal-bin locales qttranslations5-l10n linux-perf
)
KV_FA_VERSION=5.11.2
# Only the libFuzzer build of tools/fuzz.sh needs these (CI builds the fuzz targets with GCC,
# as replay programs of their corpus).
KV_FUZZ_DEBIAN_PACKAGES=(clang libclang-rt-14-dev)

# Installs the named Debian packages that are missing (sudo when not root).
# Works under `set -euo pipefail` on a machine that knows none of them: dpkg-query exits 1
# as soon as one name is unknown, so its status never decides anything here, only its output.
kv_apt_install() {
  local missing=()
  local installed="" p
  # One query for all: a query per package takes seconds on a busy machine.
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
  installed=$(awk '/ install ok installed$/ { print $1 }' <<<"$installed")
  for p in "$@"; do
    grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing packages and no sudo to install them as $(id -un): ${missing[*]}" >&2
      return 1
    fi
    sudo="sudo"
  fi
  if ! $sudo apt-get update -qq; then
    echo "apt-get update failed: the missing packages cannot be installed" >&2
    return 1
  fi
  if ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
    echo "apt-get install failed for: ${missing[*]}" >&2
    return 1
  fi
}

kv_install_deps() {
  kv_apt_install "${KV_DEBIAN_PACKAGES[@]}"
  # npm: Debian's package only where no Node.js installation brings its own.
  command -v npm >/dev/null 2>&1 || kv_apt_install npm

  local fa_pkg=".deps/node_modules/@fortawesome/fontawesome-free/package.json"
  if ! grep -q "\"version\": \"${KV_FA_VERSION}\"" "$fa_pkg" 2>/dev/null; then
    echo "Installing Font Awesome ${KV_FA_VERSION} from npm"
    mkdir -p .deps
    npm install --prefix .deps --no-save --no-audit --no-fund "@fortawesome/fontawesome-free@${KV_FA_VERSION}"
  fi
}

# The arguments of ./test.sh as ctest gets them, in KV_CTEST_ARGS. The full synchronisation
# fault matrix (label faults-full) is left out unless labels are chosen with -L; exclusions
# given with -LE are added to its own.
kv_ctest_args() {
  local excludes=() chosen="" exclude
  KV_CTEST_ARGS=()
  while [ $# -gt 0 ]; do
    case "$1" in
      -LE|--label-exclude) excludes+=("${2:-}"); shift $(( $# > 1 ? 2 : 1 )) ;;
      --label-exclude=*) excludes+=("${1#*=}"); shift ;;
      -LE*) excludes+=("${1#-LE}"); shift ;;
      -L|--label-regex) chosen=1; KV_CTEST_ARGS+=("$1" "${2:-}"); shift $(( $# > 1 ? 2 : 1 )) ;;
      -L*|--label-regex=*) chosen=1; KV_CTEST_ARGS+=("$1"); shift ;;
      *) KV_CTEST_ARGS+=("$1"); shift ;;
    esac
  done
  [ -n "$chosen" ] || excludes=(faults-full "${excludes[@]}")
  if [ ${#excludes[@]} -gt 0 ]; then
    exclude=$(IFS='|'; echo "${excludes[*]}")
    KV_CTEST_ARGS=(-LE "$exclude" "${KV_CTEST_ARGS[@]}")
  fi
}

# Commands run when the sourcing script exits, in the order they were added. One EXIT trap
# runs them all, so the X server, a temporary folder and the like are each cleaned up.
KV_EXIT_CLEANUPS=()
kv_on_exit() {
  KV_EXIT_CLEANUPS+=("$1")
  trap kv_run_exit_cleanups EXIT
}
kv_run_exit_cleanups() {
  local c
  for c in "${KV_EXIT_CLEANUPS[@]}"; do eval "$c" || true; done
}

# Makes sure the Italian UTF-8 locale exists: tests write files under it as the users do.
kv_ensure_it_locale() {
  locale -a 2>/dev/null | grep -qiE '^it_IT\.utf-?8$' && return 0
  echo "Generating the it_IT.UTF-8 locale"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! $sudo localedef -i it_IT -f UTF-8 it_IT.UTF-8; then
    echo "Could not generate the it_IT.UTF-8 locale (localedef failed)" >&2
    return 1
  fi
}

# Starts a private virtual X server and exports DISPLAY; stopped when the script exits.
# Fails with a message when no display comes up. Usage: kv_start_xvfb [WIDTHxHEIGHTxDEPTH]
kv_start_xvfb() {
  local d i screen="${1:-1280x800x24}"
  for d in $(seq 90 120); do
    if [ ! -e "/tmp/.X${d}-lock" ] && [ ! -e "/tmp/.X11-unix/X${d}" ]; then
      Xvfb ":${d}" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
      KV_XVFB_PID=$!
      kv_on_exit 'kill ${KV_XVFB_PID} 2>/dev/null'
      for i in $(seq 1 100); do
        if [ -e "/tmp/.X11-unix/X${d}" ]; then
          export DISPLAY=":${d}"
          return 0
        fi
        kill -0 "${KV_XVFB_PID}" 2>/dev/null || break
        sleep 0.1
      done
      kill "${KV_XVFB_PID}" 2>/dev/null || true
      echo "Xvfb did not bring up display :${d}" >&2
      return 1
    fi
  done
  echo "No free X display found" >&2
  return 1
}
