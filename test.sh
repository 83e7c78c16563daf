#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
kv_install_deps

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=ON
cmake --build build-test -j "${jobs}"

kv_start_xvfb
export XDG_RUNTIME_DIR=$(mktemp -d)
# The full synchronisation fault matrix runs only when a label is asked for (-L faults-full).
filter=(-LE faults-full)
for arg in "$@"; do
  case "$arg" in -L|-L*|--label-regex*) filter=() ;; esac
done
ctest --test-dir build-test --output-on-failure -j "${jobs}" "${filter[@]}" "$@"
