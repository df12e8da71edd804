#!/usr/bin/env bash
# The Windows cross build: installs mingw-w64 and wine from Debian when missing (safe to run more
# than once), builds the Windows dependencies from Debian's source packages, configures and builds
# every area for Windows (both programs, the renderer, the Windows test program) and runs the
# Windows tests under wine.
#
#   bash scripts/windows-cross-check.sh              # install, build, run the tests under wine
#   VANTORELIUM_WINDOWS_RUN_TESTS=0 bash scripts/windows-cross-check.sh   # build only, no wine
#
# The wine scenario's reference (the synthetic cartridge image and the Linux fixture game) comes from
# the Linux build folder $VANTORELIUM_LINUX_FIXTURE_BUILD (default build-asan).
# Build folder: $VANTORELIUM_WINDOWS_BUILD_DIR (default build-windows). The wine prefix lives inside
# it, so removing the folder removes everything the run left behind. The Linux reference game:
# $VANTORELIUM_LINUX_GAME (default: the synthetic-digest game of build-asan). Parallel jobs:
# $VANTORELIUM_JOBS (default: ninja's own choice).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="$(realpath -m "${VANTORELIUM_WINDOWS_BUILD_DIR:-build-windows}")"
RUN_TESTS="${VANTORELIUM_WINDOWS_RUN_TESTS:-1}"
LINUX_GAME="${VANTORELIUM_LINUX_GAME:-$PWD/build-asan/frontend/tests/vantorelium_synthetic_digest_for_tests}"
JOBS=()
if [ -n "${VANTORELIUM_JOBS:-}" ]; then
  JOBS=(-j "$VANTORELIUM_JOBS")
fi

# The cross compiler (POSIX thread model), the Windows headers and import libraries, GoogleTest's
# sources and the header-only queue the runtime uses; wine64 always (the shader build runs a
# program of this build), Xvfb and the rest only when the tests run.
PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest libconcurrentqueue-dev libvulkan-dev
          libvulkan-volk-dev libsdl2-dev libzip-dev libimgui-dev libz-mingw-w64-dev dpkg-dev wine64)
if [ "$RUN_TESTS" = "1" ]; then
  PACKAGES+=(xvfb xauth openssl python3)
fi

bash scripts/apt-install-missing.sh "${PACKAGES[@]}"

# Dependencies without mingw-w64 packages, from Debian's source packages (kept between runs).
TIMEFORMAT="windows-cross-check: %0R s wall, %1U s user + %1S s sys"
echo "windows-cross-check: dependencies"
time bash scripts/windows-deps.sh "$BUILD_DIR/deps"

cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVANTORELIUM_WINDOWS_DEPS="$BUILD_DIR/deps" \
  -DVANTORELIUM_LINUX_GAME="$LINUX_GAME" \
  -DVANTORELIUM_LINUX_FIXTURE_BUILD="${VANTORELIUM_LINUX_FIXTURE_BUILD:-$PWD/build-asan}" \
  -DVANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3=ef7cfee89dbbd9dd -DVANTORELIUM_FIXTURE_GFX_UCODE_DATA_XXH3=fef386ff2c8824f4 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORELIUM_DEBUG_INFO=lines
echo "windows-cross-check: building"
time cmake --build "$BUILD_DIR" "${JOBS[@]}" --target all package

if [ "$RUN_TESTS" != "1" ]; then
  echo "windows-cross-check: built; tests not run (VANTORELIUM_WINDOWS_RUN_TESTS=$RUN_TESTS)"
  exit 0
fi

# A private wine prefix inside the build folder, without the .NET and HTML add-ons wine would
# offer to download, and no debug chatter.
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WINESERVER=/usr/lib/wine/wineserver64
status=0
echo "windows-cross-check: testing"
time ctest --test-dir "$BUILD_DIR" -L windows --output-on-failure || status=$?
# End this prefix's wine server now rather than when it times out.
if [ -x "$WINESERVER" ]; then
  "$WINESERVER" -k 2>/dev/null || true
fi
exit "$status"
