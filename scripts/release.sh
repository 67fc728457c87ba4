#!/usr/bin/env bash
# Builds a release of typestik from the last commit (HEAD; changes not committed are left out) and
# puts it in a folder, dist/ by default:
#   typestik-VERSION.tar.gz                    the sources (git archive)
#   typestik_VERSION_amd64.deb                 the Debian package (scripts/package-deb.sh)
#   typestik-VERSION-windows-x64.zip           the Windows release (scripts/package-windows.sh)
#   SHA256SUMS                                 their checksums, for sha256sum -c
# The packages are built from the source tarball, unpacked in a temporary folder, so that they
# hold only what the tarball holds. Two releases of the same commit are the same bytes, wherever
# they are built: SOURCE_DATE_EPOCH is the commit's time, and no build path or date of this
# machine reaches the files. Prints the folder's path.
#
#   bash scripts/release.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-dist}

if ! git diff --quiet HEAD -- 2>/dev/null; then
  echo "release.sh: the changes not committed are not in the release, which is built from HEAD" >&2
fi
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
version=$(git show HEAD:CMakeLists.txt | sed -n 's/^project(typestik VERSION \([0-9.]*\) .*/\1/p')
[[ -n $version ]] || { echo "release.sh: no version in CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=typestik-$version.tar.gz
git archive --format=tar --prefix="typestik-$version/" HEAD | gzip -9n >"$work/$tarball"
tar -xzf "$work/$tarball" -C "$work"
sources=$work/typestik-$version

deb=$(bash "$sources/scripts/package-deb.sh" --lintian)
zip=$(bash "$sources/scripts/package-windows.sh")

mkdir -p "$out"
rm -f "$out/$tarball" "$out"/typestik_*.deb "$out"/typestik-*-windows-x64.zip "$out/SHA256SUMS"
cp "$work/$tarball" "$sources/$deb" "$sources/$zip" "$out/"
(cd "$out" && sha256sum "$tarball" "$(basename "$deb")" "$(basename "$zip")" >SHA256SUMS)
echo "$out"
