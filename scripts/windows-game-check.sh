#!/usr/bin/env bash
# Starts the Windows game executable (built with the digest of the tests' synthetic image) under
# wine and Xvfb, with the synthetic image, and checks that it reaches the same end as the Linux
# build: the same event lines in the same order on standard output, the same fatal line on
# standard error and the same exit status. When the Linux test executable is given, its run is
# the reference; otherwise the expected lines below are, with any fatal stop.
#
#   bash scripts/windows-game-check.sh BUILD_DIR [LINUX_SYNTHETIC_GAME]
set -uo pipefail

BUILD_DIR="$(realpath "$1")"
export BUILD_DIR
LINUX_GAME="${2:-}"
WINE="${VANTORELIUM_WINE:-/usr/lib/wine/wine64}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

export WINEPREFIX="$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export SDL_AUDIODRIVER=dummy
# Both runs on the software Vulkan device (wine's Vulkan goes to the host's driver), and the
# renderer's per-user folder of the Linux run in the work folder rather than the user's home.
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json

# The event names of the lines on standard output, one per line.
event_names() { sed -n 's/^{"event":"\([^"]*\)".*/\1/p' "$1"; }

WINESERVER="${VANTORELIUM_WINESERVER:-/usr/lib/wine/wineserver64}"
# One wine session bound to this run's display: a server left from an earlier run without a
# display would hand the game a desktop without the Vulkan surface.
"$WINESERVER" -k 2>/dev/null || true
export WINE WINESERVER WORK
xvfb-run -a bash -c '
  "$WINE" "$BUILD_DIR/synthetic_rom_tool.exe" --write-rom "$WORK/game.z64" || exit 90
  start=$(date +%s.%N)
  VANTORELIUM_DATA_DIR="$WORK/data-windows" VANTORELIUM_RUN_ID=windows-check \
    "$WINE" "$BUILD_DIR/vantorelium_synthetic_game.exe" --windowed "$WORK/game.z64" \
    >"$WORK/windows.out" 2>"$WORK/windows.err"
  status=$?
  end=$(date +%s.%N)
  echo "$status" >"$WORK/windows.status"
  awk "BEGIN {print $end - $start}" >"$WORK/windows.seconds"
  "$WINESERVER" -k 2>/dev/null
  exit 0'
[ -f "$WORK/game.z64" ] || { echo "cannot write the synthetic image"; exit 1; }
windows_status="$(cat "$WORK/windows.status" 2>/dev/null || echo 255)"
echo "windows: exit $windows_status after $(cat "$WORK/windows.seconds" 2>/dev/null) s under wine"
tr -d '\r' <"$WORK/windows.out" >"$WORK/windows.lines"
tr -d '\r' <"$WORK/windows.err" >"$WORK/windows.errlines"
cat "$WORK/windows.lines"

if [ -n "$LINUX_GAME" ] && [ -x "$LINUX_GAME" ]; then
  start=$(date +%s.%N)
  VANTORELIUM_DATA_DIR="$WORK/data-linux" VANTORELIUM_RUN_ID=windows-check SDL_VIDEODRIVER=x11 XDG_DATA_HOME="$WORK/share" \
    xvfb-run -a "$LINUX_GAME" --windowed "$WORK/game.z64" >"$WORK/linux.lines" 2>"$WORK/linux.errlines"
  expected_status=$?
  end=$(date +%s.%N)
  echo "linux: exit $expected_status after $(awk "BEGIN {print $end - $start}") s"
  event_names "$WORK/linux.lines" >"$WORK/expected.events"
  expected_fatal="$(grep -m1 '^{"event":"fatal' "$WORK/linux.errlines")"
else
  expected_status=71
  printf '%s\n' rom_validated diagnostic_start diagnostic_file_ready graphics_surface_dimensions \
    native_windows_started dravix_effective_filters dravix_device_ready >"$WORK/expected.events"
  expected_fatal=""  # any fatal stop: which one depends on how far translation got
fi

status=0
event_names "$WORK/windows.lines" >"$WORK/windows.events"
if ! diff -u "$WORK/expected.events" "$WORK/windows.events"; then
  echo "the event lines differ from the Linux run"
  status=1
fi
if [ -n "$expected_fatal" ] && ! grep -qxF "$expected_fatal" "$WORK/windows.errlines"; then
  echo "the fatal line differs: expected $expected_fatal"
  cat "$WORK/windows.errlines"
  status=1
elif [ -z "$expected_fatal" ] && ! grep -qE '^\{"event":"fatal_[a-z_]+",.*\}$' "$WORK/windows.errlines"; then
  echo "no fatal stop on standard error"
  cat "$WORK/windows.errlines"
  status=1
fi
if [ "$windows_status" -ne "$expected_status" ]; then
  echo "exit status $windows_status, expected $expected_status"
  status=1
fi
[ "$status" -eq 0 ] && echo "windows-game-check: same end as the Linux build"
exit "$status"
