#!/usr/bin/env bash
# Runs the four scenario programs of a built sanitizer build again and again under one condition
# and prints a line per run (program, pass or fail, wall seconds, load) and the pass counts:
#   bash scripts/scenario-repeat.sh BUILD_DIR RUNS idle2|unpinned|loaded2|pairs|loaded-pairs [PROGRAM...]
# idle2: pinned to cores 0 and 1; unpinned: every core; loaded2: pinned to cores 0 and 1 beside two
# busy loops of the same priority pinned to the same cores; pairs (eight cores or more): four
# programs at once, each pinned to a pair of cores (0-1, 2-3, 4-5, 6-7), the RUNS runs of every
# program shared out among the pairs, longest programs first; a pair with nothing left to run
# keeps two busy loops until every pair is done; loaded-pairs (eight cores or more): as pairs, but
# every pair keeps two busy loops pinned beside its runs all along (each run the loaded2 condition,
# four at once). SCENARIO_REPEAT_PAIRS names the pairs the last two use (default "0 1 2 3"; pair n
# is cores 2n and 2n+1). Logs go to BUILD_DIR/scenario-repeat/.
set -uo pipefail
build="$(realpath "$1")"; runs="$2"; condition="$3"; shift 3
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(game_scenario_tests save_kill_scenario_tests versus_scenario_tests player_scenario_tests)
logs="$build/scenario-repeat"
mkdir -p "$logs"
export GALLIVM_PERF="${GALLIVM_PERF:-nopt}" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
results="$(mktemp)"
loops=()
busy() { for core in "$@"; do taskset -c "$core" sh -c 'while :; do :; done' & loops+=($!); done; }
trap '[ ${#loops[@]} -gt 0 ] && kill "${loops[@]}" 2>/dev/null; rm -f "$results" "$results.queue" "$results.lock"' EXIT

# run PROGRAM RUN DISPLAY [PIN...]: one run, its line printed and kept (DISPLAY: a server number
# of its own, or -a for any free one).
run() {
  local program="$1" number="$2" display=(-n "$3"); shift 3
  [ "${display[1]}" = -a ] && display=(-a)
  local log="$logs/$condition-$program-$number.log" start=$SECONDS status result
  (cd "$build/frontend/tests" && "$@" xvfb-run "${display[@]}" -s "-screen 0 1280x1024x24 -noreset" "./$program") >"$log" 2>&1
  status=$?
  result=$([ $status -eq 0 ] && echo pass || echo "FAIL (status $status, $log)")
  echo "scenario-repeat: $condition run $number $program $result $((SECONDS - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$results"
}

case "$condition" in
  idle2|unpinned|loaded2)
    pin=()
    [ "$condition" != unpinned ] && pin=(taskset -c 0,1)
    [ "$condition" = loaded2 ] && busy 0 1
    for ((number = 1; number <= runs; ++number)); do
      for program in "${programs[@]}"; do run "$program" "$number" -a "${pin[@]}"; done
    done ;;
  pairs|loaded-pairs)
    pairs_used=(${SCENARIO_REPEAT_PAIRS:-0 1 2 3})
    for pair in "${pairs_used[@]}"; do
      [ "$(nproc)" -ge $((2 * pair + 2)) ] || { echo "$condition: pair $pair needs $((2 * pair + 2)) cores" >&2; exit 64; }
    done
    # The queue: every run of the last program named first (the player scenario, the longest).
    for ((index = ${#programs[@]} - 1; index >= 0; --index)); do
      for ((number = 1; number <= runs; ++number)); do echo "${programs[index]} $number"; done
    done >"$results.queue"
    next() {
      flock "$results.lock" sh -c 'line=$(head -n 1 "$1"); [ -n "$line" ] || exit 1; sed -i 1d "$1"; echo "$line"' sh "$results.queue"
    }
    workers=()
    for pair in "${pairs_used[@]}"; do
      (
        first=$((2 * pair)); second=$((2 * pair + 1))
        if [ "$condition" = loaded-pairs ]; then
          busy "$first" "$second"
          trap 'kill "${loops[@]}" 2>/dev/null' EXIT
        fi
        while job=$(next); do
          run ${job% *} ${job#* } $((90 + pair)) taskset -c "$first,$second"
        done
        [ "$condition" = loaded-pairs ] || busy "$first" "$second"
        trap 'kill "${loops[@]}" 2>/dev/null' TERM
        wait
      ) &
      workers+=($!)
    done
    # Each worker holds its pair with busy loops once its queue is empty; all are ended together.
    while [ "$(grep -c '^scenario-repeat:' "$results")" -lt $((runs * ${#programs[@]})) ]; do sleep 5; done
    kill "${workers[@]}" 2>/dev/null
    wait ;;
  *) echo "unknown condition $condition" >&2; exit 64 ;;
esac
for program in "${programs[@]}"; do
  echo "scenario-repeat: $condition $program $(grep -c " $program pass " "$results") of $runs passed"
done
