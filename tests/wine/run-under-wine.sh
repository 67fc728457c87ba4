#!/bin/sh
# Runs a Windows program under wine in a prefix of its own: run-under-wine.sh PREFIX PROGRAM ARGS.
# The prefix is made on first use (about 10 s), once even when several tests start together, and
# never ~/.wine. CTest uses this as the Windows build's CMAKE_CROSSCOMPILING_EMULATOR.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -e "$prefix.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '
    if [ ! -e "$WINEPREFIX.ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX.ready"
    fi'
fi
# One server for the prefix that stays a minute after its last program: tests that start one after
# the other must never meet a server on its way out (a program started then fails at once).
wineserver -p60 >/dev/null 2>&1 || true
exec wine "$@"
