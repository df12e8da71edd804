#!/usr/bin/env bash
# Measures start-up of the game executable with a cached ROM: from process start to the end of
# the run, which comes at the first guest function still untranslated. Builds the test build that accepts
# the synthetic ROM, fills a private data folder's ROM cache with one run, then times 10 runs
# under Xvfb with the dummy audio driver and prints each time and the median in milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
cmake --build "$BUILD_DIR" --target vantorelium_synthetic_digest_for_tests synthetic_rom_digest_tool >/dev/null
game="$BUILD_DIR/frontend/tests/vantorelium_synthetic_digest_for_tests"
tool="$BUILD_DIR/frontend/tests/synthetic_rom_digest_tool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tool" --write-rom "$work/rom.z64"
export VANTORELIUM_DATA_DIR="$work/data" SDL_AUDIODRIVER=dummy
xvfb-run -a bash -c '
  game="$1"; rom="$2"
  "$game" "$rom" >/dev/null 2>&1 || true          # fills the ROM cache
  times=()
  for i in $(seq 10); do
    start=$(date +%s%N)
    "$game" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf "%s\n" "${times[@]}" | sort -n | awk "{ t[NR] = \$1; printf \"%.1f \", \$1 / 1000 } END { printf \"\nmedian %.1f ms\n\", (t[5] + t[6]) / 2000 }"
' _ "$game" "$work/rom.z64"
