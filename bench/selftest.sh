#!/usr/bin/env bash
# Checks the benchmark tools themselves, without typestik: the catalog generator's sizes, line
# ends and determinism, and pty_driver's timing, answers and failure handling, driving the
# dialogue stand-in and a few shell one-liners. Not part of the test suite: run it by hand after
# changing the tools.
#
#   bash bench/selftest.sh
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench/tools
cmake -S "$root/bench" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" >/dev/null
make_catalog=$build/make_catalog
driver=$build/pty_driver
standin=$build/bench_standin

tmp=$(mktemp -d /tmp/typestik-bench-selftest.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }

# --- make_catalog ------------------------------------------------------------------------------

# Exact size, CR LF after every line and nowhere else, no end-of-data byte: also for sizes whose
# last record has to absorb a short rest.
for size in 2 3 41 42 43 44 100 263 282 283 1000 99999 1000003; do
  "$make_catalog" "$size" "$tmp/c.ORV" 2>/dev/null
  check "size $size: exact size" test "$(stat -c %s "$tmp/c.ORV")" -eq "$size"
  check "size $size: ends with CR LF" test "$(tail -c 2 "$tmp/c.ORV" | od -An -tx1 | tr -d ' ')" = 0d0a
  lines=$(tr -cd '\n' <"$tmp/c.ORV" | wc -c)
  check "size $size: every LF follows a CR" test "$(grep -c $'\r$' "$tmp/c.ORV")" -eq "$lines"
  check "size $size: no lone CR" test "$(tr -cd '\r' <"$tmp/c.ORV" | wc -c)" -eq "$lines"
  check "size $size: no byte 26" test "$(tr -cd '\032' <"$tmp/c.ORV" | wc -c)" -eq 0
done
check "a .part file is not left behind" test ! -e "$tmp/c.ORV.part"

"$make_catalog" 3M "$tmp/a.ORV" 2>/dev/null
"$make_catalog" 3000000 "$tmp/b.ORV" 2>/dev/null
check "same arguments, same bytes" cmp -s "$tmp/a.ORV" "$tmp/b.ORV"
"$make_catalog" 3M "$tmp/b.ORV" --seed 7 2>/dev/null
check "another seed, other bytes" test "$(cmp "$tmp/a.ORV" "$tmp/b.ORV" 2>&1 | wc -l)" -eq 1
"$make_catalog" 1Mi "$tmp/b.ORV" 2>/dev/null
check "binary suffix" test "$(stat -c %s "$tmp/b.ORV")" -eq 1048576
for bad in 0 1 1x "" -5 k; do
  check "size '$bad' is refused" test "$("$make_catalog" "$bad" "$tmp/x.ORV" 2>/dev/null; echo $?)" -eq 2
done

# The mix of lengths, and the fixed columns.
stats=$(awk '{ n = length($0) - 1; total += n + 2; if (n < 88) s++; else if (n <= 120) m++; else l++ }
             END { printf "%.3f %.3f %.3f %.1f", s / NR, m / NR, l / NR, total / NR }' "$tmp/a.ORV")
read -r short middle long average <<<"$stats"
check "3..15% of records shorter than 88 ($short)" awk -v v="$short" 'BEGIN { exit !(v >= .03 && v <= .15) }'
check "most records 88..120 ($middle)" awk -v v="$middle" 'BEGIN { exit !(v >= .75) }'
check "a few records longer than 120 ($long)" awk -v v="$long" 'BEGIN { exit !(v >= .01 && v <= .10) }'
check "about 100 bytes a record ($average)" awk -v v="$average" 'BEGIN { exit !(v >= 95 && v <= 108) }'
check "right ascension and declination in their columns" test "$(awk '
  length($0) >= 40 && substr($0, 14, 11) !~ /^[0-2][0-9] [0-5][0-9] [0-5][0-9]\.[0-9][0-9]$/ { bad++ }
  length($0) >= 40 && substr($0, 26, 11) !~ /^[-+][0-9][0-9] [0-5][0-9] [0-5][0-9]\.[0-9]$/ { bad++ }
  END { print bad + 0 }' "$tmp/a.ORV")" -eq 0
check "magnitude in columns 38-42" test "$(awk 'length($0) >= 44 &&
  substr($0, 38, 5) !~ /^ *-?[0-9]+\.[0-9][0-9]$/ { bad++ } END { print bad + 0 }' "$tmp/a.ORV")" -eq 0

# The other shapes: exact sizes, the line ends they promise, and an expected output that a mawk
# one-liner reading CR or CR LF as the line end agrees with.
relabel_any_end() {
  mawk -v L=S 'BEGIN { RS = "\r\n?"; ORS = "\r\n" }
    length($0) >= 88 { print substr($0, 1, 87) L substr($0, 89, 12); next } { print }' "$1"
}
for shape in records crcrlf blank short10 one empty; do
  for size in 4 5 23 283 100003; do
    "$make_catalog" "$size" "$tmp/s.ORV" --shape "$shape" --expected "$tmp/s.expected" 2>/dev/null
    check "$shape $size: exact size" test "$(stat -c %s "$tmp/s.ORV")" -eq "$size"
    check "$shape $size: expected output" cmp -s "$tmp/s.expected" <(relabel_any_end "$tmp/s.ORV")
  done
done
"$make_catalog" 1000 "$tmp/s.ORV" --shape crcrlf 2>/dev/null
check "crcrlf: every CR LF follows a CR" test "$(grep -c $'\r\r$' "$tmp/s.ORV")" -eq "$(tr -cd '\n' <"$tmp/s.ORV" | wc -c)"
"$make_catalog" 1000 "$tmp/s.ORV" --shape empty 2>/dev/null
check "empty: every byte a CR" test "$(tr -d '\r' <"$tmp/s.ORV" | wc -c)" -eq 0
"$make_catalog" 1200 "$tmp/s.ORV" --shape short10 2>/dev/null
check "short10: 12 bytes a record, the last 24" test "$(awk '{ print length($0) }' "$tmp/s.ORV" | sort -u | tr "\n" " ")" = "11 23 "
check "an unknown shape is refused" test "$("$make_catalog" 100 "$tmp/x.ORV" --shape odd 2>/dev/null; echo $?)" -eq 2

# --- pty_driver ----------------------------------------------------------------------------

mkdir "$tmp/run"
cp "$tmp/a.ORV" "$tmp/run/BENCH.ORV"
mawk -v L=S 'BEGIN { RS = "\r\n"; ORS = "\r\n" }
  length($0) >= 88 { print substr($0, 1, 87) L substr($0, 89, 12); next } { print }' \
  "$tmp/run/BENCH.ORV" >"$tmp/expected"

# The whole dialogue, with the keys typed at each of the three moments.
for when in query answer start; do
  rm -f "$tmp/run/NEW.ORV"
  result=$("$driver" --dir "$tmp/run" --keys-at "$when" --timeout 20 "$standin") || true
  check "$when: status 0 and all events ($result)" test "$(field status "$result")" = 0
  b=$(field banner "$result") w=$(field working "$result") l=$(field bell "$result")
  f=$(field finished "$result") e=$(field exit "$result")
  check "$when: banner <= working <= bell <= finished <= exit ($result)" \
    awk -v b="$b" -v w="$w" -v l="$l" -v f="$f" -v e="$e" \
    'BEGIN { exit !(b >= 0 && b <= w && w <= l && l <= f && f <= e) }'
  check "$when: the 0.44 s between bell and Finished is seen" \
    awk -v l="$l" -v f="$f" 'BEGIN { exit !(f - l >= .43 && f - l < .6) }'
  check "$when: pass = bell - working" \
    awk -v p="$(field pass "$result")" -v w="$w" -v l="$l" 'BEGIN { d = p - (l - w); exit !(d < 1e-5 && d > -1e-5) }'
  check "$when: one position query, one bell" test "$(field queries "$result") $(field bells "$result")" = "1 1"
  check "$when: the stand-in's output equals mawk's" cmp -s "$tmp/run/NEW.ORV" "$tmp/expected"
  check "$when: a peak memory is reported" ge "$(field maxrss_kib "$result")" 500
done

# A terminal that never reports: the stand-in gives up waiting after 200 ms.
result=$("$driver" --dir "$tmp/run" --no-answer --timeout 20 "$standin") || true
check "no answer: the banner waits for the 200 ms ($result)" ge "$(field banner "$result")" 0.2
check "no answer: still a whole session" test "$(field status "$result")" = 0

# What the screen shows: the scanner's view of escapes and bells.
result=$("$driver" --timeout 5 sh -c 'printf "\033]0;title\007Typestik, \033[1mVersion 3\033[0m Working......\033[6n"; sleep 0.2; printf "\007Finished"') || true
check "a BEL ending a title is no bell; escapes inside a text are looked through ($result)" \
  test "$(field bells "$result") $(field queries "$result")" = "1 1"
check "banner, working, bell and finished are all seen ($result)" \
  awk -v b="$(field banner "$result")" -v p="$(field pass "$result")" -v f="$(field finished "$result")" \
  'BEGIN { exit !(b >= 0 && p >= .19 && p < .5 && f >= 0) }'
result=$("$driver" --timeout 5 --log "$tmp/log" sh -c 'printf "\033[6n"; IFS= read -r a; printf "<%s>" "$a"') || true
check "the answer to the query comes after the keys ($result)" \
  grep -q "<BENCH>" "$tmp/log"

# Failures: the program's own status, a signal, and the timeout.
result=$("$driver" --timeout 5 sh -c 'exit 3') && rc=0 || rc=$?
check "a failing program: its status, driver status 1 ($result)" test "$(field status "$result") $rc" = "3 1"
result=$("$driver" --timeout 5 sh -c 'kill -TERM $$') && rc=0 || rc=$?
check "a killed program: its signal ($result)" test "$(field signal "$result") $rc" = "15 1"
t0=$EPOCHREALTIME
result=$("$driver" --timeout 1 sh -c 'trap "" HUP TERM; sleep 30') && rc=0 || rc=$?
t1=$EPOCHREALTIME
check "a hanging program is killed at the timeout ($result)" \
  test "$(field timed_out "$result") $(field signal "$result") $rc" = "1 9 2"
check "and the driver returns soon after" awk -v a="$t0" -v b="$t1" 'BEGIN { exit !(b - a < 3) }'
result=$("$driver" --timeout 5 /nonexistent/program) && rc=0 || rc=$?
check "a program that cannot be run: status 127 ($result)" test "$(field status "$result") $rc" = "127 1"
check "bad options are refused" test "$("$driver" --keys-at never true >/dev/null 2>&1; echo $?)" -eq 64

if [[ $failures -ne 0 ]]; then
  echo "selftest: $failures check(s) failed" >&2
  exit 1
fi
echo "selftest: the bench tools work"
