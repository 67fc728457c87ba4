#!/usr/bin/env bash
# Runs typestik on catalogs of 1 MiB, 100 MiB and more than 4 GiB, and on one single line of
# 1 GiB with no line end, on a pseudo-terminal, answering its two questions; checks that each run
# reaches its proper end and prints the peak memory of each.
#
#   bash scripts/scale-check.sh [--work DIR] [--big-size SIZE] [--keep] [--program PATH]
#
#   --work DIR       where the catalogs go (default: a new directory under $TMPDIR or /tmp); it
#                    needs about 2.2 times the big size free
#   --big-size SIZE  the large catalog, in bytes or with a Ki/Mi/Gi suffix (default 4196Mi,
#                    4 GiB + 100 MiB)
#   --keep           keep the catalogs and outputs (otherwise removed at the end)
#   --program PATH   check this binary instead of the Release build of build-scale
#
# For every catalog of records the run must show "Finished" and no failure line, and NEW.ORV
# must be byte for byte what fuzz/relabel_reference.cpp computes from the catalog rules (letter
# S at position 88, lines cut to 100 bytes, CR LF after each); the source must be unchanged.
# For the single 1 GiB line, longer than the longest text (32750 bytes): "UNABLE TO READ CATALOG
# LINE.ORV", then "Finished", and an empty NEW.ORV. Memory must stay flat: the peak resident size
# of the largest run may exceed that of the smallest by at most 4 MiB. Takes a few minutes, most
# of it writing and reading the large catalog.
#
# The catalogs of records come from bench/make_catalog (about 100 bytes a record, CR LF), the
# sessions from bench/pty_driver; both are built, with typestik, in build-scale.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-scale
work=
big_size=4196Mi
keep=0
program=

while [[ $# -gt 0 ]]; do
  case $1 in
    --work) work=$2; shift ;;
    --big-size) big_size=$2; shift ;;
    --keep) keep=1 ;;
    --program) program=$(realpath "$2"); shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) echo "scale-check.sh: unknown option $1 (see --help)" >&2; exit 64 ;;
  esac
  shift
done

say() { printf '%s\n' "$*" >&2; }
fail() { say "scale-check: FAILED: $*"; failures=$((failures + 1)); }
failures=0

bytes_of() {  # 4196Mi -> 4399824896
  local n=${1%%[kKMGi]*}
  case $1 in
    *Ki) echo $((n << 10)) ;; *Mi) echo $((n << 20)) ;; *Gi) echo $((n << 30)) ;;
    *k|*K) echo $((n * 1000)) ;; *M) echo $((n * 1000000)) ;; *G) echo $((n * 1000000000)) ;;
    *) echo "$n" ;;
  esac
}
big_bytes=$(bytes_of "$big_size")
line_bytes=$((1 << 30))

# --- build ------------------------------------------------------------------------------------

say "building typestik and the bench tools in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYPESTIK_TESTS=OFF -DTYPESTIK_BENCH=ON >/dev/null
ninja -C "$build" typestik make_catalog pty_driver >/dev/null
c++ -O2 -std=c++20 -Wall -Wextra -Wpedantic -I "$root/tests" "$root/fuzz/relabel_reference.cpp" \
  -o "$build/relabel_reference"
[[ -n $program ]] || program=$build/typestik
make_catalog=$build/bench/make_catalog
driver=$build/bench/pty_driver
reference=$build/relabel_reference

# --- room -------------------------------------------------------------------------------------

if [[ -z $work ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/typestik-scale.XXXXXX")
  made_work=1
else
  mkdir -p "$work"
  made_work=0
fi
work=$(cd "$work" && pwd)
cleanup() {
  if [[ $keep -eq 1 ]]; then
    say "catalogs and outputs kept in $work"
  elif [[ $made_work -eq 1 ]]; then
    rm -rf "$work"
  else
    rm -rf "$work"/{1Mi,100Mi,big,line}
  fi
}
trap cleanup EXIT

# The big catalog and its NEW.ORV (at most as large), the line and the small catalogs, and a
# margin; catalogs already there from a kept run count as room.
need=$((big_bytes * 2 + line_bytes + (101 << 20) * 2 + (256 << 20)))
avail=$(df --output=avail -B1 "$work" | tail -n 1 | tr -d ' ')
for f in "$work/big/CAT.ORV" "$work/line/LINE.ORV"; do
  [[ -f $f ]] && avail=$((avail + $(stat -c %s "$f")))
done
if [[ $avail -lt $need ]]; then
  say "scale-check: $work has $((avail >> 20)) MiB free, the check needs $((need >> 20)) MiB;" \
      "give --work DIR on a larger file system or a smaller --big-size"
  exit 1
fi

# --- catalogs ---------------------------------------------------------------------------------

make_records() {  # make_records DIR SIZE
  mkdir -p "$1"
  local want
  want=$(bytes_of "$2")
  if [[ ! -f $1/CAT.ORV || $(stat -c %s "$1/CAT.ORV") -ne $want ]]; then
    say "writing a catalog of $2 ($want bytes) in $1"
    "$make_catalog" "$want" "$1/CAT.ORV" >/dev/null
  fi
}
make_records "$work/1Mi" 1Mi
make_records "$work/100Mi" 100Mi
make_records "$work/big" "$big_bytes"
mkdir -p "$work/line"
if [[ ! -f $work/line/LINE.ORV || $(stat -c %s "$work/line/LINE.ORV") -ne $line_bytes ]]; then
  say "writing a single line of 1 GiB in $work/line"
  # Catalog text without a CR, a line feed or a 26 anywhere: one line from the first byte to the
  # last.
  yes 'NGC 000224 00 42 44.30 +41 16 09.0  3.44 0.92  Andromeda Galaxy Spiral' | tr -d '\n' |
    head -c "$line_bytes" >"$work/line/LINE.ORV.part" || true
  mv "$work/line/LINE.ORV.part" "$work/line/LINE.ORV"
fi

# --- runs -------------------------------------------------------------------------------------

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
declare -A rss pass

# Runs one session in DIR on NAME.ORV; leaves the driver's result line in $result and the text
# the program showed in DIR/screen.txt.
session() {
  local dir=$1 name=$2 timeout=$3
  rm -f "$dir/NEW.ORV"
  local before after
  before=$(stat -c '%s %Y' "$dir/$name.ORV")
  result=$("$driver" --dir "$dir" --keys "$name\\rS\\r" --timeout "$timeout" --screen \
    "$program" 2>"$dir/screen.txt") || fail "$name in $dir: the session did not end as it should: $result"
  after=$(stat -c '%s %Y' "$dir/$name.ORV")
  [[ $before == "$after" ]] || fail "$dir/$name.ORV changed during the run"
  [[ $(field status "$result") == 0 && $(field signal "$result") == 0 ]] ||
    fail "$name in $dir: exit status $(field status "$result"), signal $(field signal "$result")"
  [[ -f $dir/NEW.ORV ]] || fail "$dir: no NEW.ORV"
}

check_records() {  # check_records LABEL DIR TIMEOUT
  local label=$1 dir=$2
  say "relabelling the $label catalog"
  session "$dir" CAT "$3"
  grep -q 'Finished' "$dir/screen.txt" || fail "$label: no \"Finished\" on the screen"
  if grep -q 'UNABLE' "$dir/screen.txt"; then
    fail "$label: a failure line on the screen: $(grep -o 'UNABLE.\{0,40\}' "$dir/screen.txt" | head -n 1)"
  fi
  say "comparing NEW.ORV with the reference for $label"
  set +e
  "$reference" S <"$dir/CAT.ORV" | cmp "$dir/NEW.ORV" -
  local codes=("${PIPESTATUS[@]}")
  set -e
  [[ ${codes[0]} -eq 0 ]] || fail "$label: the reference did not read to the end (status ${codes[0]})"
  [[ ${codes[1]} -eq 0 ]] || fail "$label: NEW.ORV differs from the reference"
  rss[$label]=$(field maxrss_kib "$result")
  pass[$label]=$(field pass "$result")
}

check_records "1 MiB" "$work/1Mi" 120
check_records "100 MiB" "$work/100Mi" 600
big_label="$((big_bytes >> 20)) MiB"
check_records "$big_label" "$work/big" 3600

say "the single line of 1 GiB"
session "$work/line" LINE 600
screen=$(tr -d '\r\n' <"$work/line/screen.txt")
[[ $screen == *"UNABLE TO READ CATALOG LINE.ORV"*Finished* ]] ||
  fail "1 GiB line: the screen does not show \"UNABLE TO READ CATALOG LINE.ORV\" and then \"Finished\""
[[ -f $work/line/NEW.ORV && ! -s $work/line/NEW.ORV ]] || fail "1 GiB line: NEW.ORV is not empty"
line_status=0
"$reference" S <"$work/line/LINE.ORV" >"$work/line/expected" || line_status=$?
[[ $line_status -eq 3 && ! -s $work/line/expected ]] ||
  fail "1 GiB line: the reference disagrees (status $line_status)"
rss["1 GiB line"]=$(field maxrss_kib "$result")
pass["1 GiB line"]=$(field pass "$result")

# --- report -----------------------------------------------------------------------------------

labels=("1 MiB" "100 MiB" "$big_label" "1 GiB line")
sizes=(1048576 104857600 "$big_bytes" "$line_bytes")
echo "Peak memory of typestik (ru_maxrss) and its pass (\"Working......\" to the bell)"
printf '%-12s %14s %10s %9s %8s\n' catalog bytes "peak KiB" "pass s" "MB/s"
lo= hi=
for i in "${!labels[@]}"; do
  l=${labels[$i]}
  awk -v l="$l" -v b="${sizes[$i]}" -v k="${rss[$l]}" -v p="${pass[$l]}" 'BEGIN {
    rate = (p >= 0.01 && l !~ /line/) ? sprintf("%.0f", b / p / 1e6) : "-"
    printf "%-12s %14.0f %10d %9.3f %8s\n", l, b, k, p, rate }'
  [[ -z $lo || ${rss[$l]} -lt $lo ]] && lo=${rss[$l]}
  [[ -z $hi || ${rss[$l]} -gt $hi ]] && hi=${rss[$l]}
done
echo "spread of the peaks: $((hi - lo)) KiB"
[[ $((hi - lo)) -le 4096 ]] || fail "memory is not flat: the peaks differ by $((hi - lo)) KiB"

if [[ $failures -gt 0 ]]; then
  say "scale-check: $failures check(s) failed"
  exit 1
fi
echo "scale-check: every run reached its proper end"
