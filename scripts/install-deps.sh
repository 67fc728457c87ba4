#!/usr/bin/env bash
# Installs the Debian packages that building and testing typestik need (zsh and fish for the
# tests of their completion). Safe to run again.
set -euo pipefail

# make runs the parallel steps of GCC's link-time optimisation; without it they run one by one, with
# a warning on every link.
packages=(cmake ninja-build g++ make pkg-config libgtest-dev libvterm-dev tmux zsh fish)
# --fuzz: also what the libFuzzer targets need; --package: also what building and checking the
# packages needs (dpkg-shlibdeps for the .deb's dependencies, lintian; groff for the manual as
# text and zip for the Windows release).
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --package) packages+=(dpkg-dev lintian groff-base zip unzip) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps.sh: these Debian packages are missing: ${missing[*]}" >&2
    echo "  Install them as root (apt-get install ${missing[*]})," >&2
    echo "  or install sudo and allow this user to use it, or run this command as root." >&2
    exit 1
  fi
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
