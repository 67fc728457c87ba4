#!/usr/bin/env bash
# Builds the Debian package of typestik (the stripped program, its manual page, its licence and
# changelog) in build-deb/ and prints its path. With --lintian it checks the package too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package

build=build-deb
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYPESTIK_TESTS=OFF >/dev/null
ninja -C "$build" typestik typestik_docs >/dev/null
(cd "$build" && cpack -G DEB >/dev/null 2>cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
package=$(ls "$build"/typestik_*.deb)
if [[ "${1:-}" == "--lintian" ]]; then
  lintian --allow-root --fail-on error "$package" >&2
fi
echo "$package"
