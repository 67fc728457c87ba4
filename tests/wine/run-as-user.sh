#!/usr/bin/env bash
# Runs the end-to-end cases of permissions (PermissionTest.*) under wine as an ordinary user, for a
# run of the suite as root: wine lets root write a read-only file, so there those cases only skip.
#
#   tests/wine/run-as-user.sh WINDOWS_BUILD E2E_BUILD
#
# The user is nobody (uid 65534), who needs nothing of the checkout: typestik.exe, the console
# driver, the harness and the wine launcher are copied into a folder of its own, with a wine prefix
# of its own there (made for this run, about 12 s, removed afterwards).
set -euo pipefail
windows_build=$1
e2e_build=$2
here=$(cd "$(dirname "$0")" && pwd)
uid=65534
gid=65534

work=$(mktemp -d /tmp/typestik-wine-user-XXXXXX)
cleanup() {
  setpriv --reuid=$uid --regid=$gid --clear-groups env WINEPREFIX="$work/prefix" wineserver -k \
    >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$windows_build/typestik.exe" "$windows_build/tests/wine/typestik_console_driver.exe" \
   "$windows_build/tests/wine/typestik_key_echo.exe" "$e2e_build/tests/wine/e2e/wine_e2e_tests" \
   "$here/run-under-wine.sh" "$work/"
chown -R $uid:$gid "$work"
chmod 0755 "$work"

setpriv --reuid=$uid --regid=$gid --clear-groups \
  env -i PATH="$PATH" HOME="$work" SHELL=/bin/sh TERM="${TERM:-xterm}" LANG="${LANG:-C.UTF-8}" \
  TYPESTIK_EXE="$work/typestik.exe" \
  TYPESTIK_WINE_DRIVER="$work/typestik_console_driver.exe" \
  TYPESTIK_KEY_ECHO="$work/typestik_key_echo.exe" \
  TYPESTIK_WINE_RUN="$work/run-under-wine.sh" \
  TYPESTIK_WINEPREFIX="$work/prefix" \
  sh -c 'cd "$HOME" && sh ./run-under-wine.sh "$TYPESTIK_WINEPREFIX" cmd /c exit &&
         exec ./wine_e2e_tests --gtest_filter="PermissionTest.*"'
