#!/usr/bin/env bash
# Cross-builds typestik.exe for 64-bit Windows and leaves it at
# build-windows/typestik.exe. Installs what it needs on Debian first (mingw-w64 with POSIX threads,
# wine for running the result here, cmake, ninja), through apt-get, as root or with sudo.
#
#   bash scripts/build-windows.sh [--no-install] [--tests]
#
#   --no-install  use what is installed; fail when something is missing
#   --tests       also build the test executables (they run under wine)
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows
install=1
tests=OFF

while [[ $# -gt 0 ]]; do
  case $1 in
    --no-install) install=0 ;;
    --tests) tests=ON ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-windows.sh: unknown option $1 (see --help)" >&2; exit 64 ;;
  esac
  shift
done

packages=(g++-mingw-w64-x86-64-posix wine wine64 cmake ninja-build make)
[[ $tests == ON ]] && packages+=(googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  if [[ $install -eq 0 ]]; then
    echo "build-windows.sh: missing packages: ${missing[*]}" >&2
    exit 1
  fi
  as_root=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "build-windows.sh: these Debian packages are missing: ${missing[*]}" >&2
      echo "  Install them as root (apt-get install ${missing[*]})," >&2
      echo "  or install sudo and allow this user to use it, or run this command as root." >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  echo "installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq </dev/null
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTYPESTIK_TESTS="$tests" >/dev/null
ninja -C "$build" typestik >/dev/null
if [[ $tests == ON ]]; then ninja -C "$build" >/dev/null; fi

# Nothing but the system's DLLs.
dlls=$(x86_64-w64-mingw32-objdump -p "$build/typestik.exe" | sed -n 's/^\s*DLL Name: //p' | sort -u)
for dll in $dlls; do
  case ${dll,,} in
    kernel32.dll|user32.dll|advapi32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*) ;;
    *) echo "build-windows.sh: typestik.exe needs $dll" >&2; exit 1 ;;
  esac
done
echo "$build/typestik.exe"
