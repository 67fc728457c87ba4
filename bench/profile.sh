#!/usr/bin/env bash
# Profiles one relabelling run of typestik on a large catalog and prints the costliest functions.
#
#   bash bench/profile.sh [--size SIZE] [--work DIR] [--program PATH] [--top N]
#                         [--callgrind-only | --perf-only]
#
#   --size SIZE      catalog size for make_catalog (default 200M)
#   --work DIR       where the catalog and the profiles go (default /tmp/typestik-bench/profile)
#   --program PATH   profile this binary instead of building typestik (RelWithDebInfo)
#   --top N          functions shown from each profile (default 25)
#
# Two profiles of the whole run, each through pty_driver on a pseudo-terminal:
#  - callgrind: instructions executed, per function, user space only (valgrind is ~50x slower);
#  - perf record -e cpu-clock: where the time goes, kernel included (no hardware counters needed).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench/profile
work=/tmp/typestik-bench/profile
size=200M
program=
top=25
callgrind=1
perf=1

while [[ $# -gt 0 ]]; do
  case $1 in
    --size) size=$2; shift ;;
    --work) work=$2; shift ;;
    --program) program=$(realpath "$2"); shift ;;
    --top) top=$2; shift ;;
    --callgrind-only) perf=0 ;;
    --perf-only) callgrind=0 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) echo "profile.sh: unknown option $1 (see --help)" >&2; exit 64 ;;
  esac
  shift
done

say() { printf '%s\n' "$*" >&2; }

needed=()
[[ $callgrind -eq 1 ]] && ! command -v valgrind >/dev/null && needed+=(valgrind)
[[ $perf -eq 1 ]] && ! command -v perf >/dev/null && needed+=(linux-perf)
if [[ ${#needed[@]} -gt 0 ]]; then
  as_root=()
  [[ $(id -u) -ne 0 ]] && as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${needed[@]}"
fi

say "building in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTYPESTIK_TESTS=OFF -DTYPESTIK_BENCH=ON \
  >/dev/null
ninja -C "$build" make_catalog pty_driver >/dev/null
if [[ -z $program ]]; then
  ninja -C "$build" typestik >/dev/null
  program=$build/typestik
fi
driver=$build/bench/pty_driver

mkdir -p "$work"
"$build/bench/make_catalog" "$size" "$work/BENCH.ORV"
cat "$work/BENCH.ORV" >/dev/null

run() {  # run WRAPPER...: one session of the program under WRAPPER, in the work folder
  rm -f "$work/NEW.ORV"
  local result
  result=$("$driver" --dir "$work" --keys 'BENCH\rS\r' --timeout 3600 "$@" "$program") || {
    say "the session did not finish: $result"
    exit 1
  }
  say "$result"
}

if [[ $callgrind -eq 1 ]]; then
  say "callgrind run (slow)"
  run valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --log-file="$work/callgrind.log"
  # The function table of callgrind_annotate, with objects shown by their base name.
  table() {
    callgrind_annotate --inclusive="$1" "$work/callgrind.out" 2>/dev/null |
      awk '/file:function/ { on = 1; getline; next } on && /^$/ { exit }
           on { # one line per function: inlined parts are listed again under their header file
                fn = $0; sub(/^ *[0-9,]+ \( *[0-9.]+%\) +/, "", fn); sub(/^[^:]*:/, "", fn)
                sub(/ \[[^]]*\]$/, "", fn); if (!seen[fn]++) print }' |
      sed 's| \[[^]]*/\([^]/]*\)\]$| [\1]|' | head -n "$top" || true  # head ends the pipe early
  }
  total=$(callgrind_annotate "$work/callgrind.out" 2>/dev/null | awk '/PROGRAM TOTALS/ { print $1 }')
  echo "== callgrind: $total instructions in all; by function, exclusive (the function itself) =="
  table no
  echo
  echo "== callgrind: inclusive (with what it calls) =="
  table yes
  echo
fi

if [[ $perf -eq 1 ]]; then
  say "perf run"
  run perf record -q -e cpu-clock -F 20000 -o "$work/perf.data" --
  echo "== perf (cpu-clock samples, kernel included): by symbol =="
  perf report -i "$work/perf.data" --stdio --no-children -F overhead,dso,sym 2>/dev/null |
    grep -v '^#' | sed '/^$/d;s/ *$//' | head -n "$top" || true
fi
