#!/usr/bin/env bash
# Builds AdminUtility and runs it on a built-in demo station.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
echo "Built the program directory: $(pwd)/build/bin"
# The demo station arrives with the export pipeline; until then, show what the program takes.
build/bin/AdminUtility || true
