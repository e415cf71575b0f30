#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: in a normal
# build and under AddressSanitizer + UndefinedBehaviorSanitizer; then fuzzes the XML
# binder for a minute and the archive reader for 45 seconds; then builds the Windows
# program and runs its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

run_suite build
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DKV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

tests/fuzz/run_fuzz.sh xml:60 zip:45

# The Windows program folder, its tests and the end-to-end runs under Wine (docs/windows.md).
scripts/build-windows.sh --test
