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
# One test program per core. The programs now wait on events rather than timers, so one per core
# keeps the cores busy (about seven of eight on average). Two per core made the run's processor
# time a third larger and its wall time longer (on eight cores, 58 against 42 processor-minutes
# and 7:35 against 6:08): programs that share a core run slower in processor time too.
ctest --test-dir build-test --output-on-failure -j "${jobs}" "${KV_CTEST_ARGS[@]}"
