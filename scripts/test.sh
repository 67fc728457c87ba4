#!/usr/bin/env bash
# Builds typestik with its tests and runs every test. With --sanitize the build is a debug build
# with AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
options=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-asan
  options=(-DTYPESTIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$build" -G Ninja -DTYPESTIK_TESTS=ON -DTYPESTIK_BENCH=ON "${options[@]}" >/dev/null
ninja -C "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
