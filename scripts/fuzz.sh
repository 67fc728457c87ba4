#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a bounded time, starting from its seed corpus in fuzz/corpus.
#
#   bash scripts/fuzz.sh [--time SECONDS] [--serial] [--keep] [TARGET...]
#
#   --time SECONDS  how long each target runs (default 30)
#   --serial        one target after another (by default they run side by side)
#   --keep          keep the work directory with the corpora the run grew
#   TARGET          line_reader, relabel_pass, line_input, key_decoder, file_name (default: all)
#
# Fails when any target finds a crash, a leak, a sanitizer report, a hang (an input running
# longer than 20 s) or a mismatch with its reference. The input that did it is saved in
# build-fuzz/artifacts/; rerun it with build-fuzz/fuzz/TARGET_fuzz FILE, and add it to
# fuzz/corpus/TARGET/ as a regression seed once it is fixed. One summary line per target.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=30
serial=0
keep=0
targets=()

while [[ $# -gt 0 ]]; do
  case $1 in
    --time) seconds=$2; shift ;;
    --serial) serial=1 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    line_reader|relabel_pass|line_input|key_decoder|file_name) targets+=("$1") ;;
    *) echo "fuzz.sh: unknown option or target $1 (see --help)" >&2; exit 64 ;;
  esac
  shift
done
[[ ${#targets[@]} -gt 0 ]] || targets=(line_reader relabel_pass line_input key_decoder file_name)
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "fuzz.sh: --time takes whole seconds" >&2; exit 64; }

say() { printf '%s\n' "$*" >&2; }

# --- tools and build --------------------------------------------------------------------------

fuzzer_runtime() {
  clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null
  clang++ -print-runtime-dir 2>/dev/null | sed 's|$|/libclang_rt.fuzzer.a|'
}
have_fuzzer_runtime() {
  command -v clang++ >/dev/null || return 1
  local f
  while read -r f; do [[ -f $f ]] && return 0; done < <(fuzzer_runtime)
  return 1
}
if ! have_fuzzer_runtime || ! command -v cmake >/dev/null || ! command -v ninja >/dev/null; then
  say "installing clang, its libFuzzer runtime, cmake and ninja"
  as_root=()
  [[ $(id -u) -ne 0 ]] && as_root=(sudo)
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    clang libclang-rt-14-dev cmake ninja-build </dev/null
fi

say "building the fuzz targets in $build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTYPESTIK_FUZZ=ON -DTYPESTIK_TESTS=OFF >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log" >&2
  exit 1
}
rm -f "$build.configure.log"
names=()
for t in "${targets[@]}"; do names+=("${t}_fuzz"); done
ninja -C "$build" "${names[@]}" >/dev/null

# --- the runs ---------------------------------------------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/typestik-fuzz-run.XXXXXX")
artifacts=$build/artifacts
mkdir -p "$artifacts"
cleanup() { [[ $keep -eq 1 ]] && say "corpora kept in $work" || rm -rf "$work"; }
trap cleanup EXIT

# Runs one target; its output goes to $work/TARGET.log and its exit status to $work/TARGET.status.
run_target() {
  local t=$1
  mkdir -p "$work/$t/corpus" "$work/$t/tmp"
  # The targets make their scratch files under TMPDIR, so a run that dies leaves nothing behind
  # once the work directory goes. Paths are absolute: the targets change their directory.
  local status=0
  TMPDIR=$work/$t/tmp "$build/fuzz/${t}_fuzz" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" "$work/$t/corpus" "$root/fuzz/corpus/$t" \
    >"$work/$t.log" 2>&1 || status=$?
  echo "$status" >"$work/$t.status"
}

say "fuzzing ${targets[*]} for $seconds s each"
started=$SECONDS
if [[ $serial -eq 1 ]]; then
  for t in "${targets[@]}"; do run_target "$t"; done
else
  for t in "${targets[@]}"; do run_target "$t" & done
  wait
fi

# --- the summary ------------------------------------------------------------------------------

failed=0
for t in "${targets[@]}"; do
  log=$work/$t.log
  status=$(cat "$work/$t.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: //p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  units=$(find "$work/$t/corpus" -type f | wc -l)
  seeds=$(find "$root/fuzz/corpus/$t" -type f | wc -l)
  if [[ $status -eq 0 ]]; then
    printf '%-12s ok      %10s runs in %s s, coverage %s, %s seeds, %s new inputs\n' \
      "$t" "${runs:-?}" "$seconds" "${cov:-?}" "$seeds" "$units"
  else
    failed=1
    kind=$(grep -m1 -oE 'MISMATCH: .*|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [^ ]+( [^ ]+)?|runtime error: .*' "$log" || true)
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    printf '%-12s FAILED  %10s runs, status %s: %s\n' "$t" "${runs:-?}" "$status" "${kind:-see the log}"
    grep -A2 -m1 'MISMATCH: ' "$log" | sed -n '2,3s/^ */             /p' || true
    [[ -n $artifact ]] && printf '%-12s         input: %s\n' "" "$artifact"
    cp "$log" "$artifacts/$t.log"
    printf '%-12s         log:   %s\n' "" "$artifacts/$t.log"
  fi
done
say "fuzzing took $((SECONDS - started)) s"
exit $failed
