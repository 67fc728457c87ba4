#!/usr/bin/env bash
# Builds typestik with its tests and runs every test, then the Windows build's tests under wine
# (scripts/test-windows.sh; set TYPESTIK_SKIP_WINDOWS=1 to leave them out). With --sanitize the
# build is a debug build with AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder,
# and the Windows tests are not run.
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

if [[ "${1:-}" != "--sanitize" ]]; then
  if [[ "${TYPESTIK_SKIP_WINDOWS:-}" == 1 ]]; then
    echo "test.sh: Windows tests skipped (TYPESTIK_SKIP_WINDOWS=1)"
  else
    bash scripts/test-windows.sh
  fi
fi
