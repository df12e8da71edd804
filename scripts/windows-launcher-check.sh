#!/usr/bin/env bash
# The Windows launcher under wine: `carrowdunes-launcher.exe --version` prints its version and
# exits 0, and started normally under Xvfb its window ("Carrowdunes") opens.
#
#   bash scripts/windows-launcher-check.sh BUILD_DIR
set -uo pipefail

BUILD_DIR="$(realpath "$1")"
export BUILD_DIR
export WINE="${VANTORELIUM_WINE:-/usr/lib/wine/wine64}"
export WINESERVER="${VANTORELIUM_WINESERVER:-/usr/lib/wine/wineserver64}"
export WINEPREFIX="$BUILD_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" SDL_AUDIODRIVER=dummy
WORK="$(mktemp -d)"
export WORK
trap 'rm -rf "$WORK"' EXIT

"$WINESERVER" -k 2>/dev/null || true
version="$("$WINE" "$BUILD_DIR/carrowdunes-launcher.exe" --version)"
status=$?
version="${version%$'\r'}"
echo "--version: \"$version\", exit $status"
if [ "$status" -ne 0 ] || ! [[ "$version" =~ ^Carrowdunes\ [0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "windows-launcher-check: --version failed"
  exit 1
fi

# One wine session bound to the virtual display: the launcher runs in the background, the probe
# looks for its window, then the session ends.
"$WINESERVER" -k 2>/dev/null || true
xvfb-run -a bash -c '
  "$WINE" "$BUILD_DIR/carrowdunes-launcher.exe" >"$WORK/launcher.out" 2>&1 &
  "$WINE" "$BUILD_DIR/window_probe.exe" Carrowdunes 60 >"$WORK/probe.out" 2>&1
  echo $? >"$WORK/probe.status"
  "$WINESERVER" -k 2>/dev/null
  wait
  exit 0'
cat "$WORK/probe.out"
if [ "$(cat "$WORK/probe.status" 2>/dev/null)" != "0" ]; then
  echo "windows-launcher-check: the launcher's window did not open"
  cat "$WORK/launcher.out"
  exit 1
fi
echo "windows-launcher-check: version and window as expected"
