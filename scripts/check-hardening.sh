#!/usr/bin/env bash
# Checks that a typestik program carries the hardening Debian builds its programs with, reading
# the ELF file itself (readelf, from binutils):
#   PIE             a position-independent executable (type DYN, flag PIE)
#   RELRO           the GNU_RELRO segment, made read-only after relocation
#   BIND_NOW        every symbol bound at start, so that all of RELRO can be read-only
#   stack protector calls to __stack_chk_fail
#   fortify         calls to the checked forms of the C library's functions (__memcpy_chk ...)
#   stripped        no symbol table, and no .comment section of compiler notes
#
#   bash scripts/check-hardening.sh PROGRAM-OR-DEB
#
# Given a .deb, it checks the usr/bin/typestik inside. Prints one line for each property and
# exits with status 1 when any is missing.
set -euo pipefail
export LC_ALL=C

[[ $# -eq 1 ]] || { echo "usage: check-hardening.sh PROGRAM-OR-DEB" >&2; exit 64; }
program=$1
if [[ $program == *.deb ]]; then
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$program" "$unpacked"
  program=$unpacked/usr/bin/typestik
fi
[[ -f $program ]] || { echo "check-hardening.sh: no such program: $program" >&2; exit 1; }

header=$(readelf -h "$program")
segments=$(readelf -lW "$program")
dynamic=$(readelf -dW "$program")
imports=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { print $8 }')
sections=$(readelf -SW "$program")

failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "  $name: yes"
  else
    echo "  $name: NO"
    failed=1
  fi
}
has() { grep -q -E -- "$1" <<<"$2"; }
lacks() { ! grep -q -E -- "$1" <<<"$2"; }

echo "hardening of $1:"
check PIE has 'Type: +DYN' "$header"
check PIE-flag has 'FLAGS_1.*PIE' "$dynamic"
check RELRO has 'GNU_RELRO' "$segments"
check BIND_NOW has '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' "$dynamic"
check "stack protector" has '^__stack_chk_fail' "$imports"
check fortify has '^__[a-z0-9_]+_chk(@|$)' "$imports"
check "no symbol table" lacks ' \.symtab ' "$sections"
check "no .comment" lacks ' \.comment ' "$sections"
exit "$failed"
