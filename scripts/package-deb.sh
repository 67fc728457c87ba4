#!/usr/bin/env bash
# Builds the Debian package of typestik (the stripped program, its manual page, its licence and
# changelog) in build-deb/ and prints its path: the only line on standard output, so that
# `package=$(bash scripts/package-deb.sh)` works; all else goes to standard error. With --lintian
# it checks the package too, at lintian's pedantic level, and fails on any tag.
#
# The program is compiled as Debian compiles its packages, with dpkg-buildflags' hardening:
# fortified functions, the stack protector, full RELRO with BIND_NOW, PIE. The source folder is
# mapped away in what the compiler records, and SOURCE_DATE_EPOCH (when set) dates the package's
# files, so that builds of the same sources give the same package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package >&2

lintian=0
for option in "$@"; do
  case $option in
    --lintian) lintian=1 ;;
    *) echo "package-deb.sh: unknown option $option" >&2; exit 64 ;;
  esac
done

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

build=build-deb
log=$build/logs/build.log
mkdir -p "$build/logs"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYPESTIK_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$log" 2>&1 &&
  ninja -C "$build" typestik typestik_docs >>"$log" 2>&1 || { cat "$log" >&2; exit 1; }
grep -E -A3 'warning:' "$log" >&2 || true
rm -f "$build"/typestik_*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
package=$(ls "$build"/typestik_*.deb)
if [[ $lintian -eq 1 ]]; then
  tags=$(lintian --allow-root -L '>=pedantic' "$package" 2>&1) || true
  if [[ -n $tags ]]; then
    echo "$tags" >&2
    echo "package-deb.sh: lintian reports the package above" >&2
    exit 1
  fi
fi
echo "$package"
