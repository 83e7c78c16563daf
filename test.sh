#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration and runs every test.
# Arguments go to ctest (for example -R tst_dbase). The full synchronisation fault matrix runs
# only when a label is asked for (-L faults-full); -LE only leaves labels out.
set -euo pipefail
cd "$(dirname "$0")"
source tools/deps.sh
kv_install_deps
kv_ensure_it_locale

jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=ON
cmake --build build-test -j "${jobs}"

kv_start_xvfb
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
kv_on_exit 'rm -rf "${XDG_RUNTIME_DIR}"'

kv_ctest_args "$@"
# The test programs spend most of their run waiting (on the server double, child programs,
# timers): about a quarter of a core each on average. Two per core keep the cores busy.
ctest --test-dir build-test --output-on-failure -j "$((jobs * 2))" "${KV_CTEST_ARGS[@]}"
