#!/usr/bin/env bash
# Builds typestik.exe and its tests for Windows (cross-compiled with mingw-w64) and runs both test
# layers under wine:
#   1. the unit and in-process tests, built from the same sources with a GoogleTest compiled by
#      the cross compiler, run by CTest through wine (build-windows/);
#   2. the end-to-end suite: typestik.exe in a Windows console in a tmux pane, driven by key
#      records and judged by its cells (a Linux harness, built in build-windows-e2e/).
# Installs what it needs first (apt-get, through sudo when not root). Both layers use a wine prefix
# of their own, build-windows/wineprefix, made on first use; never ~/.wine.
#
#   bash scripts/test-windows.sh [--no-install]
#
# With --no-install, or when the packages are missing and cannot be installed (no root, no
# sudo), it says what is missing and skips the Windows tests, exiting with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# wine gives Windows programs the Unix file names in the locale's character set: a UTF-8 one, so
# that every name a test makes (café.orv ...) exists on this side too. A fresh Debian system sets
# no locale at all, which is ASCII alone.
export LC_ALL=C.UTF-8

install=1
[[ "${1:-}" == "--no-install" ]] && install=0

packages=(g++-mingw-w64-x86-64-posix wine wine64 tmux googletest cmake ninja-build make g++
          libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  as_root=()
  [[ $(id -u) -ne 0 ]] && as_root=(sudo)
  if [[ $install -eq 0 ]] || { [[ ${#as_root[@]} -gt 0 ]] && ! command -v sudo >/dev/null; }; then
    echo "test-windows.sh: Windows tests SKIPPED: missing packages ${missing[*]}" >&2
    echo "  (install them, or run scripts/test-windows.sh as root, to run them)" >&2
    exit 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq </dev/null
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

logs=build-windows/logs
mkdir -p "$logs"

script=test-windows.sh
source scripts/steps.sh

started=$(date +%s)
# typestik.exe (with its check for DLLs beyond the system's) and the Windows test executables.
step "Windows build" "$logs/build.log" bash scripts/build-windows.sh --no-install --tests
built=$(date +%s)

# The prefix, and its wine server, are made here rather than by the first test: a wine server
# started under CTest keeps the test's output pipe open, and CTest then waits for it until the
# test's time runs out.
prefix="$root/build-windows/wineprefix"
step "wine prefix" "$logs/wineprefix.log" sh tests/wine/run-under-wine.sh "$prefix" cmd /c exit

echo "Windows unit and in-process tests, under wine:"
# Each test is a wine process of its own, hundreds side by side; now and then one dies at its
# start with no output at all (wine's, not the test's). A test is run again, up to twice, before
# it counts as failed: a test that really fails fails all three times.
run_tests "$logs/ctest.log" --test-dir build-windows --repeat until-pass:3
unit=$(date +%s)

echo "typestik.exe end to end, in a Windows console under wine:"
step "end-to-end harness's configuration" "$logs/e2e-configure.log" \
  cmake -S . -B build-windows-e2e -G Ninja -DTYPESTIK_TESTS=ON \
  -DTYPESTIK_WINE_BUILD="$root/build-windows"
step "end-to-end harness's build" "$logs/e2e-build.log" ninja -C build-windows-e2e wine_e2e_tests wine_stop_latency
run_tests "$logs/ctest-e2e.log" --test-dir build-windows-e2e -L wine
# wine lets root write a read-only file: as root, the cases of permissions (skipped above) run
# again as an ordinary user, in a wine prefix of that user's own.
if [[ $(id -u) -eq 0 ]]; then
  step "end-to-end cases of permissions as an ordinary user" "$logs/e2e-user.log" \
    bash tests/wine/run-as-user.sh "$root/build-windows" "$root/build-windows-e2e"
  grep -E '^\[  PASSED  \]' "$logs/e2e-user.log" | sed 's/^/  as an ordinary user: /'
fi
done_at=$(date +%s)
# The prefix's wine server would linger a minute after its last program: end it now.
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true

echo "Windows build $((built - started)) s, unit tests under wine $((unit - built)) s," \
     "end-to-end suite under wine $((done_at - unit)) s (logs: $logs/)"
