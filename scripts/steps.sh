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
  else
    grep -v -E '^ +Start +[0-9]+: |Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log"
    echo "$script: tests failed (full log: $log)" >&2
    exit "$status"
  fi
}
