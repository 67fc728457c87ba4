# Shared by the test scripts (sourced, not run): each step's output goes to a log, and only what
# matters reaches the screen. The sourcing script names itself in `script` for the messages.

# Runs a step with its output in a log; on failure the log is shown whole and the script stops.
step() {
  local name=$1 log=$2
  shift 2
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "$script: the $name failed (log: $log)" >&2
    exit 1
  fi
}

# Runs CTest with its output in a log: on success from CTest's closing line on ("100% tests
# passed, 0 tests failed out of N", the time, the tests that did not run), on failure all of its
# output but the lines of the tests that passed, and the script stops with CTest's status.
run_tests() {
  local log=$1
  shift
  local status=0
  ctest "$@" --output-on-failure -j "$(nproc)" >"$log" 2>&1 || status=$?
  if [[ $status -eq 0 ]]; then
    sed -n '/tests passed, /,$p' "$log"
    skip_reasons "$@"
  else
    grep -v -E '^ +Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log"
    echo "$script: tests failed (full log: $log)" >&2
    exit "$status"
  fi
}

# After a passing run: each reason that skipped tests gave (GoogleTest's line after "Skipped",
# "needs root" for the cases only root can set up), once, with how many tests gave it. CTest keeps
# every test's output in its LastTest.log; the arguments are CTest's, with --test-dir.
skip_reasons() {
  local dir=.
  while [[ $# -gt 0 ]]; do
    [[ $1 == --test-dir ]] && dir=$2
    shift
  done
  local log=$dir/Testing/Temporary/LastTest.log
  [[ -f $log ]] || return 0
  awk '/: Skipped$/ { if ((getline reason) > 0) count[reason]++ }
       END { for (r in count) printf "  skipped, %s: %d test%s\n", r, count[r], (count[r] > 1 ? "s" : "") }' \
    "$log" | sort
}
