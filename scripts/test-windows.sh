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

install=1
[[ "${1:-}" == "--no-install" ]] && install=0

packages=(g++-mingw-w64-x86-64-posix wine wine64 tmux googletest cmake ninja-build g++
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

started=$(date +%s)
# typestik.exe (with its check for DLLs beyond the system's) and the Windows test executables.
if ! bash scripts/build-windows.sh --no-install --tests >/dev/null; then
  ninja -C build-windows  # shows what failed
  exit 1
fi
built=$(date +%s)

echo "== Windows unit and in-process tests, under wine"
ctest --test-dir build-windows --output-on-failure -j "$(nproc)"
unit=$(date +%s)

echo "== typestik.exe end to end, in a Windows console under wine"
cmake -S . -B build-windows-e2e -G Ninja -DTYPESTIK_TESTS=ON \
  -DTYPESTIK_WINE_BUILD="$root/build-windows" >/dev/null
ninja -C build-windows-e2e wine_e2e_tests
ctest --test-dir build-windows-e2e -L wine --output-on-failure -j "$(nproc)"
done_at=$(date +%s)

echo "Windows build $((built - started)) s, unit tests under wine $((unit - built)) s," \
     "end-to-end suite under wine $((done_at - unit)) s"
