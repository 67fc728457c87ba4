#!/usr/bin/env bash
# Benchmarks typestik against cat and mawk on the same catalog and prints the figures.
#
#   bash bench/run.sh [--quick] [--runs N] [--banner-runs N] [--work DIR]
#                     [--program PATH | --standin] [--keep]
#                     [--shapes [LIST]] [--shape-size SIZE] [--shapes-only] [--pin CPUS]
#                     [--wine [EXE]] [--goals]
#
#   --quick          catalogs of 1 MB, 10 MB and 100 MB (the speed table uses the largest), 3 runs
#   --runs N         timed runs of each tool (default 5); medians are shown
#   --banner-runs N  runs for the banner latency (default 11)
#   --work DIR       where catalogs and outputs go (default /tmp/typestik-bench); catalogs are
#                    kept there and made again only when missing or out of date
#   --program PATH   benchmark this binary instead of building typestik
#   --standin        benchmark bench_standin, the dialogue stand-in (checks the tools themselves)
#   --keep           keep the relabelled outputs (normally removed at the end)
#   --shapes [LIST]  also time other shapes of catalog, each side by side with cat in the same
#                    rounds: LIST is comma-separated NAME or NAME:SIZE, of crcrlf (CR CR LF line
#                    ends), blank (a blank line after every record), short10 (records of 10
#                    bytes), one (records of 1 byte), empty (empty records: every byte a CR),
#                    records (the benchmark's records) and fifo (the benchmark's records read
#                    through a FIFO, against cat SRC | cat > DST); without LIST all but records.
#                    NAME@CPUS times that shape with every tool pinned to CPUS (taskset -c CPUS)
#   --shape-size S   the size of a shape given without one (default 1G)
#   --shapes-only    time the shapes alone (no main table, memory or banner figures)
#   --pin CPUS       run every tool timed on these CPUs only (taskset -c CPUS), e.g. 0 or 0,1; the
#                    terminal driver that times the program is not pinned, only the program
#   --wine [EXE]     also time the Windows build (default build-windows/typestik.exe) under wine
#                    against the Linux build, both in script mode on the same catalog, in the same
#                    rounds (the largest catalog; wine's own start is shown apart), and the stop
#                    key's latency under wine while the source is the console (wine_stop_latency,
#                    when the end-to-end harness's build has it)
#   --goals          every speed goal in one run, 7 runs each unless --runs says otherwise: the main
#                    table, every shape, the benchmark's records pinned to one and to two CPUs, a
#                    1 MB catalog's pass and whole run, the Windows build under wine; then a table
#                    of each goal, the ratio measured and whether it held (about 10 minutes)
#
# Builds typestik (Release) and the bench tools in build-bench, makes the catalogs, warms the page
# cache, then times on the largest catalog: cat SRC > DST, the mawk one-liner doing the same job,
# the reference relabeller (bench/reference_relabeller.cpp, the practical limit of a pass) and
# typestik's pass (from "Working......" to the bell, read off its terminal by pty_driver).
# Every figure is given as a ratio to cat and to the reference, all timed in the same rounds, and
# the report states the machine's load (uptime) before and after.
# Sizes are decimal: 1 MB = 10^6 bytes, MB/s = 10^6 bytes per second.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=/tmp/typestik-bench
sizes=(1M 100M 1G)
runs=5
banner_runs=11
program=
program_given=0
standin=0
keep=0
shapes=()
shape_size=1G
shapes_only=0
pin=()
wine_program=
goals=0
runs_given=0

while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) sizes=(1M 10M 100M); runs=3 ;;
    --runs) runs=$2; runs_given=1; shift ;;
    --banner-runs) banner_runs=$2; shift ;;
    --work) work=$2; shift ;;
    --program) program=$(realpath "$2"); program_given=1; shift ;;
    --standin) standin=1 ;;
    --keep) keep=1 ;;
    --shapes)
      if [[ $# -gt 1 && $2 != --* ]]; then
        # Split at the commas, but a CPU after a comma belongs to the shape before (one@5,6).
        IFS=, read -ra parts <<<"$2"; shift
        shapes=()
        for part in "${parts[@]}"; do
          if [[ $part =~ ^[0-9]+(-[0-9]+)?$ && ${#shapes[@]} -gt 0 && ${shapes[-1]} == *@* ]]; then
            shapes[-1]+=",$part"
          else
            shapes+=("$part")
          fi
        done
      else shapes=(crcrlf blank short10 one empty fifo); fi ;;
    --shape-size) shape_size=$2; shift ;;
    --shapes-only) shapes_only=1 ;;
    --pin) pin=(taskset -c "$2"); shift ;;
    --wine)
      if [[ $# -gt 1 && $2 != --* ]]; then wine_program=$(realpath "$2"); shift
      else wine_program=$root/build-windows/typestik.exe; fi ;;
    --goals) goals=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 64 ;;
  esac
  shift
done

if [[ $goals -eq 1 ]]; then
  # One CPU and two CPUs: the last ones this process may use.
  mapfile -t usable < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
  one_cpu=${usable[-1]}
  two_cpus=${usable[-2]},${usable[-1]}
  [[ $runs_given -eq 1 ]] || runs=7
  shapes=(crcrlf blank short10 one empty fifo records:1M "records@$one_cpu" "records@$two_cpus"
          "one@$two_cpus")
  [[ -n $wine_program ]] || wine_program=$root/build-windows/typestik.exe
fi

say() { printf '%s\n' "$*" >&2; }

# --- tools -----------------------------------------------------------------------------------

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
if ! command -v mawk >/dev/null; then
  say "installing mawk"
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends mawk
fi

say "building in $build"
tools=$build/bench
if cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTYPESTIK_TESTS=OFF -DTYPESTIK_BENCH=ON \
    >"$build.configure.log" 2>&1; then
  ninja -C "$build" make_catalog pty_driver bench_standin reference_relabeller >/dev/null
  if [[ -z $program && $standin -eq 0 ]]; then
    ninja -C "$build" typestik >/dev/null
    program=$build/typestik
  fi
else
  # The whole project does not configure (for instance while it is being changed): the tools
  # alone still do.
  say "the project does not configure (see $build.configure.log); building the tools alone"
  tools=$build/tools
  cmake -S "$root/bench" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$tools" >/dev/null
  if [[ -z $program && $standin -eq 0 ]]; then
    say "no typestik to benchmark: give --program PATH or --standin"
    exit 1
  fi
fi
rm -f "$build.configure.log"
[[ $standin -eq 1 ]] && program=$tools/bench_standin
make_catalog=$tools/make_catalog
driver=$tools/pty_driver
reference=$tools/reference_relabeller
load_before=$(uptime)

bytes_of() {  # 1M -> 1000000
  local n=${1%[kMG]}
  case $1 in *k) echo $((n * 1000)) ;; *M) echo $((n * 1000000)) ;; *G) echo $((n * 1000000000)) ;;
    *) echo "$n" ;; esac
}
label_of() { local s=$1; echo "${s%[kMG]} ${s: -1}B"; }
mkdir -p "$work"

# Every run is preceded by a read of its catalog, so that it finds the catalog in the page cache
# (memory left alone for a minute may be paged out on this kind of machine).
warm() { cat "$1" >/dev/null; }

# --- helpers ---------------------------------------------------------------------------------

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }   # field NAME RESULT-LINE

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                                else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
minimum() { sort -g | head -n 1; }


mawk_job='length($0) >= 88 { print substr($0, 1, 87) L substr($0, 89, 12); next } { print }'
run_mawk() {  # run_mawk SRC DST: the same job as typestik's with letter S
  "${pin[@]}" mawk -v L=S 'BEGIN { RS = "\r\n"; ORS = "\r\n" } '"$mawk_job" "$1" >"$2"
}

# Runs the program once on the catalog in DIR; prints the driver's result line.
run_program() {
  local dir=$1 result
  rm -f "$dir/NEW.ORV"
  warm "$dir/BENCH.ORV"
  if ! result=$("$driver" --dir "$dir" --keys 'BENCH\rS\r' --timeout 900 \
      --log "$work/last-screen.log" "${pin[@]}" "$program"); then
    say "the program did not finish a session in $dir:"
    say "  $result"
    say "  what it sent to the terminal is in $work/last-screen.log"
    exit 1
  fi
  echo "$result"
}

TIMEFORMAT='%3R %3U %3S'  # bash's time: wall, user and system seconds

# Seconds a command took, to the microsecond (bash's time gives milliseconds, too coarse for the
# small catalogs): seconds COMMAND...
seconds() {
  local start=$EPOCHREALTIME
  "$@"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
cat_fifo() { "${pin[@]}" cat "$1" | "${pin[@]}" cat >"$2"; }           # cat_fifo SRC DST
cat_to() { "${pin[@]}" cat "$1" >"$2"; }                                # cat_to SRC DST
reference_fifo() { "${pin[@]}" cat "$1" | "${pin[@]}" "$reference" /dev/stdin "$2"; }

# --- the main table, peak memory and the banner: catalogs --------------------------------------

main_bench() {
for s in "${sizes[@]}"; do
  dir=$work/$s
  mkdir -p "$dir"
  src=$dir/BENCH.ORV
  want=$(bytes_of "$s")
  if [[ ! -f $src || $(stat -c %s "$src") -ne $want || $make_catalog -nt $src ]]; then
    "$make_catalog" "$want" "$src"
  fi
done
big=${sizes[-1]}
bigdir=$work/$big
bigsrc=$bigdir/BENCH.ORV
bigbytes=$(bytes_of "$big")
records=$(wc -l <"$bigsrc")

fresh() { rm -f "$@"; sync; warm "$bigsrc"; }  # fresh OUTPUT: before a timed run

# --- the timed runs on the largest catalog -----------------------------------------------------

cat_times=() mawk_times=() pass_times=() wall_times=() rss_big=() ref_times=()
cat_user=() cat_sys=() mawk_user=() mawk_sys=() prog_user=() prog_sys=() ref_user=() ref_sys=()
for ((i = 1; i <= runs; i++)); do
  say "run $i of $runs on the $(label_of "$big") catalog: cat, mawk, the reference, typestik"
  fresh "$bigdir/cat.out"
  read -r real user sys < <({ time "${pin[@]}" cat "$bigsrc" >"$bigdir/cat.out"; } 2>&1)
  cat_times+=("$real") cat_user+=("$user") cat_sys+=("$sys")

  fresh "$bigdir/reference.out"
  read -r real user sys < <({ time "${pin[@]}" "$reference" "$bigsrc" "$bigdir/reference.out"; } 2>&1)
  ref_times+=("$real") ref_user+=("$user") ref_sys+=("$sys")

  fresh "$bigdir/mawk.out"
  read -r real user sys < <({ time run_mawk "$bigsrc" "$bigdir/mawk.out"; } 2>&1)
  mawk_times+=("$real") mawk_user+=("$user") mawk_sys+=("$sys")

  fresh "$bigdir/NEW.ORV"
  result=$(run_program "$bigdir")
  pass_times+=("$(field pass "$result")")
  wall_times+=("$(field exit "$result")")
  rss_big+=("$(field maxrss_kib "$result")")
  prog_user+=("$(field user "$result")") prog_sys+=("$(field sys "$result")")
done

cat_s=$(printf '%s\n' "${cat_times[@]}" | median)
mawk_s=$(printf '%s\n' "${mawk_times[@]}" | median)
pass_s=$(printf '%s\n' "${pass_times[@]}" | median)
wall_s=$(printf '%s\n' "${wall_times[@]}" | median)
cat_best=$(printf '%s\n' "${cat_times[@]}" | minimum)
mawk_best=$(printf '%s\n' "${mawk_times[@]}" | minimum)
ref_s=$(printf '%s\n' "${ref_times[@]}" | median)
ref_best=$(printf '%s\n' "${ref_times[@]}" | minimum)
pass_best=$(printf '%s\n' "${pass_times[@]}" | minimum)
{
  echo "cat:      ${cat_times[*]}"
  echo "mawk:     ${mawk_times[*]}"
  echo "ref:      ${ref_times[*]}"
  echo "pass:     ${pass_times[*]}"
  echo "whole:    ${wall_times[*]}"
} >>"$work/runs.txt"

declare -gA same
cmp -s "$bigsrc" "$bigdir/cat.out" || { say "cat's copy differs from the source?"; exit 1; }
if cmp -s "$bigdir/NEW.ORV" "$bigdir/mawk.out"; then same[$big]=yes; else same[$big]=NO; fi
cmp -s "$bigdir/reference.out" "$bigdir/mawk.out" || { say "the reference's output differs from mawk's?"; exit 1; }

# --- peak memory and the output check on the other catalogs ------------------------------------

declare -gA rss
rss[$big]=$(printf '%s\n' "${rss_big[@]}" | maximum)
for s in "${sizes[@]}"; do
  [[ $s == "$big" ]] && continue
  dir=$work/$s
  values=()
  for ((i = 1; i <= runs; i++)); do
    result=$(run_program "$dir")
    values+=("$(field maxrss_kib "$result")")
  done
  rss[$s]=$(printf '%s\n' "${values[@]}" | maximum)
  warm "$dir/BENCH.ORV"
  run_mawk "$dir/BENCH.ORV" "$dir/mawk.out"
  if cmp -s "$dir/NEW.ORV" "$dir/mawk.out"; then same[$s]=yes; else same[$s]=NO; fi
done
floor=$(field maxrss_kib "$("$driver" --timeout 10 /bin/true || true)")

# --- banner latency ----------------------------------------------------------------------------

small=${sizes[0]}
banners=()
for ((i = 1; i <= banner_runs; i++)); do
  result=$(run_program "$work/$small")
  banners+=("$(field banner "$result")")
done
banner_med=$(printf '%s\n' "${banners[@]}" | median)
banner_min=$(printf '%s\n' "${banners[@]}" | minimum)
banner_max=$(printf '%s\n' "${banners[@]}" | maximum)

# --- the report --------------------------------------------------------------------------------

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[[ -n $cpu ]] || cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n 1)
revision=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$root" diff --quiet HEAD -- src CMakeLists.txt 2>/dev/null || revision="$revision+changes"
[[ $program_given -eq 1 ]] && revision="given by --program; this tree is at $revision"
name=typestik
[[ $standin -eq 1 ]] && name=standin

report=$work/report.txt
{
  echo "Typestik benchmark, $(date '+%Y-%m-%d %H:%M %Z'), $(nproc) cores, $cpu, Linux $(uname -r)"
  echo "program: $program (revision $revision)"
  [[ ${#pin[@]} -gt 0 ]] && echo "every tool timed pinned: ${pin[*]}"
  echo "load before: $load_before"
  echo "load after:  $(uptime)"
  echo
  echo "Relabelling the $(label_of "$big") catalog ($bigbytes bytes, $records records)," \
       "page cache warm, median of $runs runs"
  awk -v bytes="$bigbytes" -v c="$cat_s" -v m="$mawk_s" -v t="$pass_s" -v name="$name" \
      -v cb="$cat_best" -v mb="$mawk_best" -v tb="$pass_best" -v n="$runs" \
      -v r="$ref_s" -v rb="$ref_best" 'BEGIN {
    printf "%-10s %9s %9s %13s %13s %12s\n", "", "seconds", "MB/s", "ratio to cat", "to reference",
           "best of " n
    printf "%-10s %9.3f %9.1f %13.2f %13.2f %12.3f\n", "cat", c, bytes / c / 1e6, 1, c / r, cb
    printf "%-10s %9.3f %9.1f %13.2f %13.2f %12.3f\n", "mawk", m, bytes / m / 1e6, m / c, m / r, mb
    printf "%-10s %9.3f %9.1f %13.2f %13.2f %12.3f\n", "reference", r, bytes / r / 1e6, r / c, 1, rb
    printf "%-10s %9.3f %9.1f %13.2f %13.2f %12.3f\n", name, t, bytes / t / 1e6, t / c, t / r, tb
    printf "%s is %.1fx faster than mawk; best against best: %.2fx cat, %.2fx the reference\n",
           name, m / t, tb / cb, tb / rb
  }'
  echo "$name's time is its pass, from \"Working......\" on the screen to the bell; its whole run," \
       "start to exit, took $(printf '%.3f' "$wall_s") s (median)"
  med() { printf '%s\n' "$@" | median; }
  printf 'CPU seconds (medians), user + system: cat %.3f + %.3f, mawk %.3f + %.3f, reference %.3f + %.3f, %s %.3f + %.3f (whole run)\n' \
    "$(med "${cat_user[@]}")" "$(med "${cat_sys[@]}")" "$(med "${mawk_user[@]}")" \
    "$(med "${mawk_sys[@]}")" "$(med "${ref_user[@]}")" "$(med "${ref_sys[@]}")" \
    "$name" "$(med "${prog_user[@]}")" "$(med "${prog_sys[@]}")"
  echo
  echo "Peak memory of $name (ru_maxrss, the largest of $runs runs)"
  printf '%-10s %9s %9s\n' catalog KiB MiB
  for s in "${sizes[@]}"; do
    awk -v l="$(label_of "$s")" -v k="${rss[$s]}" 'BEGIN { printf "%-10s %9d %9.2f\n", l, k, k / 1024 }'
  done
  lo=$(printf '%s\n' "${rss[@]}" | minimum)
  hi=$(printf '%s\n' "${rss[@]}" | maximum)
  echo "spread $((hi - lo)) KiB; the driver running /bin/true alone: $floor KiB"
  echo
  awk -v m="$banner_med" -v lo="$banner_min" -v hi="$banner_max" -v n="$banner_runs" \
      -v l="$(label_of "$small")" 'BEGIN {
    printf "Banner on the screen (start to \"Typestik, Version 3\"), %s catalog, median of %d runs:" \
           " %.1f ms (min %.1f, max %.1f)\n", l, n, m * 1000, lo * 1000, hi * 1000 }'
  echo
  printf 'NEW.ORV equals mawk'"'"'s output byte for byte:'
  for s in "${sizes[@]}"; do printf ' %s %s;' "$(label_of "$s")" "${same[$s]}"; done
  echo
} | tee "$report"
say "(saved in $report; the time of every run is in $work/runs.txt)"

if [[ $keep -eq 0 ]]; then
  for s in "${sizes[@]}"; do rm -f "$work/$s/NEW.ORV" "$work/$s/mawk.out" "$work/$s/cat.out"; done
  rm -f "$bigdir/reference.out"
fi
for s in "${sizes[@]}"; do [[ ${same[$s]} == yes ]] || main_failed=1; done
}  # main_bench

# --- shapes: other catalogs, each timed side by side with cat ------------------------------------

# Makes the catalog of shape NAME and SIZE in DIR (BENCH.ORV, or data.ORV for the FIFO, which the
# runs feed through a FIFO named BENCH.ORV), and the pass's expected output (expected.ORV).
make_shape() {  # make_shape NAME SIZE DIR
  local name=$1 want dir=$3 file shape=$1
  want=$(bytes_of "$2")
  file=$dir/BENCH.ORV
  [[ $name == fifo ]] && { file=$dir/data.ORV; shape=records; }
  mkdir -p "$dir"
  if [[ ! -f $file || ! -f $dir/expected.ORV || $(stat -c %s "$file") -ne $want ||
        $make_catalog -nt $file ]]; then
    "$make_catalog" "$want" "$file" --shape "$shape" --expected "$dir/expected.ORV" \
      2>"$dir/made.txt"
  fi
}

shape_lines=()
shape_failed=0
declare -A shape_to_cat shape_to_ref
run_shape() {  # run_shape NAME SIZE [CPUS]: CPUS pins every tool for this shape
  local name=$1 size=$2 dir=$work/shape-$1-$2 file result records real feeder
  local cats=() passes=() rsses=() refs=() label=$1
  if [[ -n ${3:-} ]]; then
    local pin=(taskset -c "$3")
    label=$name@$3
  fi
  make_shape "$name" "$size" "$dir"
  file=$dir/BENCH.ORV
  [[ $name == fifo ]] && file=$dir/data.ORV
  records=$(tr -cd '\n' <"$dir/expected.ORV" | wc -c)  # the records the pass reads
  for ((i = 1; i <= runs; i++)); do
    say "shape $label ($size), run $i of $runs: cat, the reference, typestik"
    rm -f "$dir/cat.out"; sync; warm "$file"
    if [[ $name == fifo ]]; then
      real=$(seconds cat_fifo "$file" "$dir/cat.out")
    else
      real=$(seconds cat_to "$file" "$dir/cat.out")
    fi
    cats+=("$real")
    rm -f "$dir/reference.out"; sync; warm "$file"
    if [[ $name == fifo ]]; then
      real=$(seconds reference_fifo "$file" "$dir/reference.out")
    else
      real=$(seconds "${pin[@]}" "$reference" "$file" "$dir/reference.out")
    fi
    refs+=("$real")
    rm -f "$dir/NEW.ORV"; sync; warm "$file"
    feeder=
    if [[ $name == fifo ]]; then
      rm -f "$dir/BENCH.ORV"
      mkfifo "$dir/BENCH.ORV"
      "${pin[@]}" cat "$file" >"$dir/BENCH.ORV" &
      feeder=$!
    fi
    if ! result=$("$driver" --dir "$dir" --keys 'BENCH\rS\r' --timeout 1800 \
        --log "$work/last-screen.log" "${pin[@]}" "$program"); then
      say "the program did not finish a session in $dir: $result"
      [[ -n $feeder ]] && kill "$feeder" 2>/dev/null
      exit 1
    fi
    [[ -n $feeder ]] && { kill "$feeder" 2>/dev/null || true; wait "$feeder" 2>/dev/null || true; }
    passes+=("$(field pass "$result")")
    rsses+=("$(field maxrss_kib "$result")")
  done
  local same=yes
  cmp -s "$dir/NEW.ORV" "$dir/expected.ORV" || { same=NO; shape_failed=1; }
  cmp -s "$dir/reference.out" "$dir/expected.ORV" || { say "the reference's output of $name differs?"; exit 1; }
  cmp -s "$file" "$dir/cat.out" || { say "cat's copy of $file differs?"; exit 1; }
  echo "shape $label $size: cat ${cats[*]}; reference ${refs[*]}; pass ${passes[*]}" >>"$work/runs.txt"
  local c t f
  c=$(printf '%s\n' "${cats[@]}" | median)
  t=$(printf '%s\n' "${passes[@]}" | median)
  f=$(printf '%s\n' "${refs[@]}" | median)
  shape_to_cat[$label:$size]=$(awk -v c="$c" -v t="$t" 'BEGIN { printf "%.2f", t / c }')
  shape_to_ref[$label:$size]=$(awk -v f="$f" -v t="$t" 'BEGIN { printf "%.2f", t / f }')
  shape_lines+=("$(awk -v n="$label" -v s="$(label_of "$size")" -v b="$(bytes_of "$size")" \
      -v r="$records" -v c="$c" -v t="$t" \
      -v cb="$(printf '%s\n' "${cats[@]}" | minimum)" \
      -v tb="$(printf '%s\n' "${passes[@]}" | minimum)" \
      -v f="$f" \
      -v k="$(printf '%s\n' "${rsses[@]}" | maximum)" -v same="$same" 'BEGIN {
    printf "%-14s %6s %11d %8.4f %9.4f %9.4f %8.2f %8.2f %9.1f %8.2f %8.2f  %s\n", n, s, r, c, f, t,
           t / c, t / f, b / t / 1e6, tb / cb, k / 1024, same }')")
  [[ $keep -eq 1 ]] || rm -f "$dir/NEW.ORV" "$dir/cat.out" "$dir/reference.out"
  [[ $name == fifo ]] && rm -f "$dir/BENCH.ORV"
  return 0
}

# --- the Windows build under wine, against the Linux build -------------------------------------

wine_bench() {
  local dir=$work/wine size=${sizes[-1]} linux=() windows=() starts=() i start
  local emulator=$root/tests/wine/run-under-wine.sh prefix=$work/wineprefix
  [[ -f $wine_program ]] || { say "no Windows build at $wine_program (bash scripts/build-windows.sh)"; exit 1; }
  mkdir -p "$dir/small"
  [[ -f $dir/BENCH.ORV && $(stat -c %s "$dir/BENCH.ORV") -eq $(bytes_of "$size") ]] ||
    "$make_catalog" "$(bytes_of "$size")" "$dir/BENCH.ORV" --expected "$dir/expected.ORV" 2>/dev/null
  [[ -f $dir/small/BENCH.ORV ]] || "$make_catalog" 1000 "$dir/small/BENCH.ORV" 2>/dev/null
  (cd "$dir/small" && "$emulator" "$prefix" "$wine_program" --catalog BENCH --letter S)  # the prefix
  local linux_program=$program
  [[ $standin -eq 1 ]] && linux_program=$build/typestik
  for ((i = 1; i <= runs; i++)); do
    say "wine, run $i of $runs: the Linux build, the Windows build"
    rm -f "$dir/NEW.ORV"; sync; warm "$dir/BENCH.ORV"
    linux+=("$(cd "$dir" && seconds "${pin[@]}" "$linux_program" --catalog BENCH --letter S)")
    cmp -s "$dir/NEW.ORV" "$dir/expected.ORV" || { say "the Linux build's output differs"; exit 1; }
    rm -f "$dir/NEW.ORV"; sync; warm "$dir/BENCH.ORV"
    windows+=("$(cd "$dir" && seconds "${pin[@]}" "$emulator" "$prefix" "$wine_program" --catalog BENCH --letter S)")
    cmp -s "$dir/NEW.ORV" "$dir/expected.ORV" || { say "the Windows build's output differs"; exit 1; }
    starts+=("$(cd "$dir/small" && seconds "${pin[@]}" "$emulator" "$prefix" "$wine_program" --catalog BENCH --letter S)")
  done
  rm -f "$dir/NEW.ORV" "$dir/small/NEW.ORV"
  echo "wine: linux ${linux[*]}; windows ${windows[*]}; start ${starts[*]}" >>"$work/runs.txt"
  wine_ratio=$(awk -v l="$(printf '%s\n' "${linux[@]}" | median)" \
    -v w="$(printf '%s\n' "${windows[@]}" | median)" 'BEGIN { printf "%.2f", w / l }')
  {
    echo
    echo "The Windows build under wine against the Linux build, script mode, the $(label_of "$size")" \
         "catalog, page cache warm, median of $runs runs, whole runs"
    [[ ${#pin[@]} -gt 0 ]] && echo "every tool timed pinned: ${pin[*]}"
    echo "load: $(uptime)"
    awk -v l="$(printf '%s\n' "${linux[@]}" | median)" -v w="$(printf '%s\n' "${windows[@]}" | median)" \
        -v s="$(printf '%s\n' "${starts[@]}" | median)" -v p="$wine_program" 'BEGIN {
      printf "linux %.3f s, windows (%s) %.3f s: %.2fx; wine starting it on a 1 kB catalog %.3f s\n",
             l, p, w, w / l, s }'
    echo
    local stop_tool=$root/build-windows-e2e/tests/wine/e2e/wine_stop_latency
    if [[ -x $stop_tool ]]; then
      echo "The stop key (Ctrl+Break) while the Windows build reads its catalog from the console (CON)," \
           "under wine: from the key to the exit, $runs runs"
      TYPESTIK_EXE=$wine_program "$stop_tool" "$runs"
    else
      echo "(the stop key's latency under wine needs the end-to-end harness's build:" \
           "bash scripts/test-windows.sh, or ninja -C build-windows-e2e wine_stop_latency)"
    fi
  } | tee -a "$work/report.txt"
}

# --- start-up: a 1 MB catalog, the whole run in script mode against cat's ----------------------

startup_bench() {
  local dir=$work/startup cats=() whole=() i rounds=$((runs * 3))
  mkdir -p "$dir"
  [[ -f $dir/BENCH.ORV ]] || "$make_catalog" 1000000 "$dir/BENCH.ORV" 2>/dev/null
  for ((i = 1; i <= rounds; i++)); do
    rm -f "$dir/cat.out" "$dir/NEW.ORV"; warm "$dir/BENCH.ORV"
    cats+=("$(seconds cat_to "$dir/BENCH.ORV" "$dir/cat.out")")
    whole+=("$(cd "$dir" && seconds "${pin[@]}" "$program" --catalog BENCH --letter S)")
  done
  rm -f "$dir/cat.out" "$dir/NEW.ORV"
  echo "start-up: cat ${cats[*]}; whole ${whole[*]}" >>"$work/runs.txt"
  local c w
  c=$(printf '%s\n' "${cats[@]}" | median)
  w=$(printf '%s\n' "${whole[@]}" | median)
  startup_ratio=$(awk -v c="$c" -v w="$w" 'BEGIN { printf "%.2f", w / c }')
  {
    echo
    echo "A 1 MB catalog, the whole run in script mode (start to exit) against cat's, median of $rounds"
    awk -v c="$c" -v w="$w" 'BEGIN { printf "cat %.2f ms, typestik %.2f ms: %.2fx (+%.2f ms)\n",
      c * 1000, w * 1000, w / c, (w - c) * 1000 }'
  } | tee -a "$work/report.txt"
}

# --- every goal, against what was measured above ------------------------------------------------

goals_table() {
  local ref_cpu prog_cpu
  ref_cpu=$(awk -v u="$(printf '%s\n' "${ref_user[@]}" | median)" \
    -v s="$(printf '%s\n' "${ref_sys[@]}" | median)" 'BEGIN { print u + s }')
  prog_cpu=$(awk -v u="$(printf '%s\n' "${prog_user[@]}" | median)" \
    -v s="$(printf '%s\n' "${prog_sys[@]}" | median)" 'BEGIN { print u + s }')
  goal() {  # goal WHAT RATIO AIM
    awk -v w="$1" -v r="$2" -v a="$3" 'BEGIN {
      printf "%-64s %8s %6.2fx  %s\n", w, (r == "" ? "-" : sprintf("%.2fx", r)), a,
             (r == "" ? "not measured" : (r <= a ? "held" : "NOT held")) }'
  }
  {
    echo
    echo "Goals, $(date '+%Y-%m-%d %H:%M %Z'), medians of $runs runs (start-up: of $((runs * 3)))"
    echo "load before: $load_before"
    echo "load after:  $(uptime)"
    printf '%-64s %8s %7s  %s\n' "case" measured goal ""
    goal "benchmark's records vs the reference (pass, main table)" \
      "$(awk -v t="$pass_s" -v r="$ref_s" 'BEGIN { printf "%.2f", t / r }')" 1.05
    goal "benchmark's records vs the reference, CPU seconds (whole run)" \
      "$(awk -v t="$prog_cpu" -v r="$ref_cpu" 'BEGIN { printf "%.2f", t / r }')" 1.05
    goal "benchmark's records vs cat (main table)" \
      "$(awk -v t="$pass_s" -v c="$cat_s" 'BEGIN { printf "%.2f", t / c }')" 1.2
    goal "empty records vs cat" "${shape_to_cat[empty:$shape_size]:-}" 1.2
    goal "1-byte records vs cat" "${shape_to_cat[one:$shape_size]:-}" 1.2
    goal "CR CR LF line ends vs cat" "${shape_to_cat[crcrlf:$shape_size]:-}" 1.2
    goal "a blank line after every record vs cat" "${shape_to_cat[blank:$shape_size]:-}" 1.2
    goal "10-byte records vs cat" "${shape_to_cat[short10:$shape_size]:-}" 1.2
    goal "through a FIFO vs cat | cat" "${shape_to_cat[fifo:$shape_size]:-}" 1.2
    goal "one CPU ($one_cpu), benchmark's records vs cat pinned so" \
      "${shape_to_cat[records@$one_cpu:$shape_size]:-}" 1.3
    goal "two CPUs ($two_cpus), benchmark's records vs cat pinned so" \
      "${shape_to_cat[records@$two_cpus:$shape_size]:-}" 1.1
    goal "a 1 MB catalog: the pass vs cat's whole run" "${shape_to_cat[records:1M]:-}" 1.5
    goal "a 1 MB catalog: the whole run vs cat's (start-up included)" "${startup_ratio:-}" 1.5
    goal "typestik.exe under wine vs the Linux build, script mode" "${wine_ratio:-}" 1.3
    echo "(for reference: two CPUs, 1-byte records vs cat ${shape_to_cat[one@$two_cpus:$shape_size]:--};" \
         "one CPU, the reference vs cat $(awk -v r="${shape_to_ref[records@$one_cpu:$shape_size]:-0}" \
           -v c="${shape_to_cat[records@$one_cpu:$shape_size]:-0}" \
           'BEGIN { if (r > 0) printf "%.2fx", c / r; else printf "-" }'))"
  } | tee -a "$work/report.txt"
}

main_failed=0
: >"$work/runs.txt"
if [[ $shapes_only -eq 1 ]]; then : >"$work/report.txt"; else main_bench; fi
if [[ ${#shapes[@]} -gt 0 ]]; then
  for entry in "${shapes[@]}"; do
    cpus=
    [[ $entry == *@* ]] && { cpus=${entry#*@}; entry=${entry%%@*}; }
    name=${entry%%:*} size=$shape_size
    [[ $entry == *:* ]] && size=${entry#*:}
    case $name in crcrlf|blank|short10|one|empty|records|fifo) ;;
      *) say "run.sh: unknown shape $name"; exit 64 ;; esac
    run_shape "$name" "$size" "$cpus"
  done
  revision=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  git -C "$root" diff --quiet HEAD -- src CMakeLists.txt 2>/dev/null || revision="$revision+changes"
  [[ $program_given -eq 1 ]] && revision="given by --program; this tree is at $revision"
  {
    echo
    echo "Shapes of catalog, $(date '+%Y-%m-%d %H:%M %Z'), program $program (revision $revision)," \
         "page cache warm, median of $runs runs; each shape timed side by side with cat (for fifo:" \
         "cat SRC | cat > DST against the program reading a FIFO that cat SRC fills)"
    [[ ${#pin[@]} -gt 0 ]] && echo "every tool timed pinned: ${pin[*]}"
    echo "load before: $load_before"
    echo "load after:  $(uptime)"
    printf '%-14s %6s %11s %8s %9s %9s %8s %8s %9s %8s %8s  %s\n' shape size records cat reference \
      typestik "to cat" "to ref" MB/s best:best MiB "output right"
    printf '%s\n' "${shape_lines[@]}"
  } | tee -a "$work/report.txt"
fi
[[ -n $wine_program ]] && wine_bench
if [[ $goals -eq 1 ]]; then
  startup_bench
  goals_table
fi
[[ $main_failed -eq 0 && $shape_failed -eq 0 ]] || exit 1
