#!/usr/bin/env bash
# Runs the four scenario programs of a built sanitizer build again and again under one condition
# and prints a line per run (program, pass or fail, wall seconds) and the pass counts:
#   bash scripts/scenario-repeat.sh BUILD_DIR RUNS idle2|unpinned|loaded2 [PROGRAM...]
# idle2: pinned to cores 0 and 1; unpinned: every core; loaded2: pinned to cores 0 and 1 beside two
# busy loops of the same priority pinned to the same cores. Logs go to BUILD_DIR/scenario-repeat/.
set -uo pipefail
build="$(realpath "$1")"; runs="$2"; condition="$3"; shift 3
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(game_scenario_tests save_kill_scenario_tests versus_scenario_tests player_scenario_tests)
logs="$build/scenario-repeat"
mkdir -p "$logs"
export GALLIVM_PERF="${GALLIVM_PERF:-nopt}" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
pin=()
loops=()
case "$condition" in
  idle2) pin=(taskset -c 0,1) ;;
  unpinned) ;;
  loaded2)
    pin=(taskset -c 0,1)
    for core in 0 1; do taskset -c "$core" sh -c 'while :; do :; done' & loops+=($!); done ;;
  *) echo "unknown condition $condition" >&2; exit 64 ;;
esac
trap '[ ${#loops[@]} -gt 0 ] && kill "${loops[@]}" 2>/dev/null' EXIT
declare -A passed
for ((run = 1; run <= runs; ++run)); do
  for program in "${programs[@]}"; do
    log="$logs/$condition-$program-$run.log"
    start=$SECONDS
    (cd "$build/frontend/tests" && "${pin[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "./$program") >"$log" 2>&1
    status=$?
    result=$([ $status -eq 0 ] && echo pass || echo "FAIL (status $status, $log)")
    [ $status -eq 0 ] && passed[$program]=$(( ${passed[$program]:-0} + 1 ))
    echo "scenario-repeat: $condition run $run $program $result $((SECONDS - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
for program in "${programs[@]}"; do
  echo "scenario-repeat: $condition $program ${passed[$program]:-0} of $runs passed"
done
