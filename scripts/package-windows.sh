#!/usr/bin/env bash
# Builds the Windows release of typestik, build-windows/typestik-VERSION-windows-x64.zip, and
# prints its path: the only line on standard output. The zip holds one folder,
# typestik-VERSION-windows-x64, with
#   typestik.exe   the program (scripts/build-windows.sh), static, needing only Windows' own DLLs
#   LICENSE.txt    the licence
#   README.txt     the README
#   typestik.txt   the manual page, as plain text
# the three texts in UTF-8 with CR LF line ends, as Windows' editors read them. Every entry is
# dated SOURCE_DATE_EPOCH (by default the last commit's time) and carries no owner or other
# attributes of this machine, so that builds of the same sources give the same zip.
set -euo pipefail
export LC_ALL=C.UTF-8 TZ=UTC0
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package >&2
exe=$(bash scripts/build-windows.sh)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
name=typestik-$version-windows-x64
zip=build-windows/$name.zip
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

stage=build-windows/release
rm -rf "$stage" "$zip"
mkdir -p "$stage/$name"
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
cp "$exe" "$stage/$name/typestik.exe"
crlf LICENSE "$stage/$name/LICENSE.txt"
crlf README.md "$stage/$name/README.txt"
# The manual as man shows it on a UTF-8 terminal, 78 columns, without bold or underlining.
groff -man -Tutf8 -P-cbou -rLL=78n docs/typestik.1 >"$stage/manual" 2>"$stage/manual.log"
if [[ -s "$stage/manual.log" ]]; then
  cat "$stage/manual.log" >&2
  echo "package-windows.sh: the manual page did not render cleanly" >&2
  exit 1
fi
crlf "$stage/manual" "$stage/$name/typestik.txt"

chmod 755 "$stage/$name" "$stage/$name/typestik.exe"
chmod 644 "$stage/$name"/*.txt
touch -h -d "@$epoch" "$stage/$name" "$stage/$name"/*
(cd "$stage" && zip -q -X -r "../$name.zip" "$name/typestik.exe" "$name/LICENSE.txt" \
  "$name/README.txt" "$name/typestik.txt")
echo "$zip"
