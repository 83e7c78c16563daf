#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the program.
# The program needs a graphical session (an X11 or Wayland desktop, or DISPLAY set).
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
kv_install_deps

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF
cmake --build build-release -j "$(nproc)" --target kv-zaruruza

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No graphical session (DISPLAY and WAYLAND_DISPLAY are unset): the program needs one." >&2
  echo "Start it from a desktop session, or see tools/screenshot.sh for a virtual X server." >&2
  exit 1
fi
echo "Starting kv-zaruruza; its log goes to this terminal (standard error)."
echo "To stop it: close its window, or press Ctrl+C here."
exec ./build-release/app/kv-zaruruza "$@"
