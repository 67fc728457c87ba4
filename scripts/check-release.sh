#!/usr/bin/env bash
# Checks a release of the last commit as CI does, in scratch/release-check/:
#   - builds it twice (scripts/release.sh, each time in a new temporary folder) and compares the
#     two byte for byte, through their SHA256SUMS;
#   - checks the hardening of the Debian package's program (scripts/check-hardening.sh);
#   - unpacks the Windows zip, checks that its texts have CR LF line ends, and runs its
#     typestik.exe from there under wine on the demo catalog: its NEW.ORV must be the one that
#     the Debian package's program writes.
#
#   bash scripts/check-release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
check=$root/scratch/release-check
rm -rf "$check"
mkdir -p "$check"

bash scripts/release.sh "$check/first" >/dev/null
bash scripts/release.sh "$check/second" >/dev/null
if ! cmp -s "$check/first/SHA256SUMS" "$check/second/SHA256SUMS"; then
  diff "$check/first/SHA256SUMS" "$check/second/SHA256SUMS" >&2 || true
  echo "check-release.sh: two releases of the same commit differ" >&2
  exit 1
fi
(cd "$check/first" && sha256sum --quiet -c SHA256SUMS)
echo "release of $(git rev-parse --short HEAD), the same bytes in two builds:"
sed 's/^/  /' "$check/first/SHA256SUMS"

bash scripts/check-hardening.sh "$check"/first/typestik_*.deb

unzip -q "$check"/first/typestik-*-windows-x64.zip -d "$check/windows"
folder=$(echo "$check"/windows/typestik-*-windows-x64)
for text in LICENSE.txt README.txt typestik.txt; do
  if [[ ! -s $folder/$text ]] || grep -q -v $'\r$' "$folder/$text"; then
    echo "check-release.sh: $text in the zip is missing, empty, or has lines without CR LF" >&2
    exit 1
  fi
done

dpkg-deb -x "$check"/first/typestik_*.deb "$check/deb"
mkdir "$check/linux-run" "$check/windows-run"
cp demo/MESSIER.ORV "$check/linux-run/"
cp demo/MESSIER.ORV "$check/windows-run/"
(cd "$check/linux-run" && "$check/deb/usr/bin/typestik" --catalog MESSIER --letter M </dev/null)
prefix=$root/build-windows/wineprefix
(cd "$check/windows-run" &&
  sh "$root/tests/wine/run-under-wine.sh" "$prefix" "$folder/typestik.exe" --catalog MESSIER \
    --letter M </dev/null)
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
if ! cmp "$check/linux-run/NEW.ORV" "$check/windows-run/NEW.ORV"; then
  echo "check-release.sh: the zip's typestik.exe wrote another NEW.ORV than the Linux program" >&2
  exit 1
fi
echo "the zip's typestik.exe, run from the unpacked folder under wine, relabels the demo catalog" \
  "as the Debian package's program does ($(wc -c <"$check/windows-run/NEW.ORV") bytes)"
