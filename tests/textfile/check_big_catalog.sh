#!/usr/bin/env bash
# Reads a generated catalog of 4.3 GiB through the file layer, with reading ahead and with plain
# 128-byte loads, and checks every record. Needs about 4.5 GB of free disk for a few minutes.
#   tests/textfile/check_big_catalog.sh [build directory] [directory for the catalog]
set -euo pipefail
build="${1:-build}"
export TYPESTIK_BIG_CATALOG=1
if [[ $# -ge 2 ]]; then export TYPESTIK_BIG_CATALOG_DIR="$2"; fi
exec "$build/tests/textfile/textfile_tests" --gtest_filter='Layers/BigCatalogTest.*'
