#!/usr/bin/env bash
# Builds typestik and starts it in a scratch copy of the demo folder, so that the demo catalog can
# be relabelled at once: answer MESSIER, then a letter. The copy is kept in scratch/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DTYPESTIK_TESTS=OFF >/dev/null
ninja -C build typestik
rm -rf scratch/demo
mkdir -p scratch/demo
cp demo/*.ORV scratch/demo/
cd scratch/demo
exec ../../build/typestik
