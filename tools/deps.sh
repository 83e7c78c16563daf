# Sourced by run.sh and test.sh: installs what a fresh Debian 12 machine lacks.
# Idempotent: does nothing when every package is already there.

KV_DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev qtmultimedia5-dev
  qtpositioning5-dev libqt5sensors5-dev libqt5sql5-sqlite qml-module-qtquick2
  qml-module-qtquick-window2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
  qml-module-qtquick-dialogs qml-module-qtquick-controls qml-module-qtgraphicaleffects
  qml-module-qt-labs-calendar qml-module-qtmultimedia qml-module-qtpositioning
  qml-module-qtsensors qml-module-qttest libqt5multimedia5-plugins libqt5svg5
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libcurl4-openssl-dev
  libgeos-dev libgeos++-dev libproj-dev proj-data libshp-dev libxlsxwriter-dev
  zlib1g-dev libminizip-dev libcpp-httplib-dev libsecret-1-dev libsqlite3-dev libboost-dev xvfb xauth sqlite3
  python3-openpyxl python3-pyshp python3-pyproj gdal-bin
)
KV_FA_VERSION=5.11.2

# Installs the named Debian packages that are missing (sudo when not root).
kv_apt_install() {
  local missing=()
  local installed p
  # One query for all: a query per package takes seconds on a busy machine.
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '/ install ok installed$/ { print $1 }')
  for p in "$@"; do
    grep -qxF -- "$p" <<<"$installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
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

# Starts a private virtual X server and exports DISPLAY; stopped when the script exits.
kv_start_xvfb() {
  local d
  for d in $(seq 90 120); do
    if [ ! -e "/tmp/.X${d}-lock" ] && [ ! -e "/tmp/.X11-unix/X${d}" ]; then
      Xvfb ":${d}" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
      KV_XVFB_PID=$!
      trap 'kill ${KV_XVFB_PID} 2>/dev/null || true' EXIT
      export DISPLAY=":${d}"
      local i
      for i in $(seq 1 50); do
        [ -e "/tmp/.X11-unix/X${d}" ] && return 0
        sleep 0.1
      done
      return 0
    fi
  done
  echo "No free X display found" >&2
  return 1
}
