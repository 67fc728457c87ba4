#!/usr/bin/env bash
# Builds typestik with its tests and runs every test (the whole CTest suite), then the Windows
# build's tests under wine (scripts/test-windows.sh; set TYPESTIK_SKIP_WINDOWS=1 to leave them
# out). With --sanitize the build is a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, in its own folder, and the Windows tests are not run.
#
# A passing run prints a short summary: compiler warnings, if any, and CTest's closing lines. A
# failure prints every detail of it: the whole output of a failed configure or build, and for
# failed tests all of CTest's output but the lines of the tests that passed. The complete logs
# stay in the build folder, under logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
options=()
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-asan
  options=(-DTYPESTIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
logs="$build/logs"
mkdir -p "$logs"

script=test.sh
source scripts/steps.sh

step configuration "$logs/configure.log" cmake -S . -B "$build" -G Ninja -DTYPESTIK_TESTS=ON -DTYPESTIK_BENCH=ON "${options[@]}"
step build "$logs/build.log" ninja -C "$build"
grep -E -A3 'warning:' "$logs/build.log" || true
steps=$(grep -c '^\[' "$logs/build.log" || true)
if [[ $steps -eq 0 ]]; then echo "Build in $build/ up to date."; else echo "Built in $build/: $steps steps."; fi

run_tests "$logs/ctest.log" --test-dir "$build"

if [[ "${1:-}" != "--sanitize" ]]; then
  if [[ "${TYPESTIK_SKIP_WINDOWS:-}" == 1 ]]; then
    echo "test.sh: Windows tests skipped (TYPESTIK_SKIP_WINDOWS=1)"
  else
    bash scripts/test-windows.sh
  fi
fi
