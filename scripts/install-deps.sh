#!/usr/bin/env bash
# Installs the Debian packages that building and testing typestik need (zsh and fish for the
# tests of their completion). Safe to run again.
set -euo pipefail

# --fuzz: also what the libFuzzer targets need; --package: also what building and checking the
# Debian package needs (dpkg-shlibdeps for its dependencies, lintian).
packages=(cmake ninja-build g++ pkg-config libgtest-dev libvterm-dev tmux zsh fish)
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --package) packages+=(dpkg-dev lintian) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
