#!/usr/bin/env bash
# Builds the Windows build's dependencies that Debian has no mingw-w64 packages for, from Debian's
# own source packages, into a prefix inside the build folder (never committed):
#   SDL2      -> bin/SDL2.dll, lib/libSDL2.dll.a and lib/libSDL2.delay.a (a delay-load import
#                library, so the program loads SDL2.dll from its "lib" folder on first use)
#   libzip    -> lib/libzip.a, over zlib from the Debian package libz-mingw-w64-dev
#   imgui     -> src/imgui (sources and backends, compiled by the build that uses them)
#   volk      -> src/volk (volk.c and volk.h, as the Debian package libvulkan-volk-dev ships them)
# Each source version is pinned to the version of the Linux build's binary package (dpkg-query of
# libsdl2-dev, libzip-dev, libimgui-dev), so both builds use the same code, compiled at -O2 as
# Debian compiles its packages. Each library is configured with only the parts the programs use.
# SDL2 and libzip configure and build side by side: SDL2's configure step (about 150 checks, each a
# compile and link of its own) keeps one core busy for minutes.
# The sources come only through apt-get, from a deb-src entry for this machine's own Debian
# release kept in a private apt configuration (the system's configuration is not touched).
# A stamp per package makes a second run do nothing.
#
#   bash scripts/windows-deps.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/.."

PREFIX="$(realpath -m "${1:?usage: windows-deps.sh PREFIX}")"
WORK="$PREFIX/work"
APT_DIR="$PREFIX/apt"
TOOLCHAIN="$PWD/cmake/mingw-w64-x86_64.cmake"
JOBS="${VANTORELIUM_JOBS:-3}"
TIMEFORMAT="%0R s wall, %1U s user + %1S s sys"
mkdir -p "$PREFIX/bin" "$PREFIX/lib" "$PREFIX/include" "$PREFIX/src" "$WORK"

fail() {
  echo "windows-deps: $1" >&2
  exit 1
}

# Runs one step of a build with its output in a log of the work folder; prints what it took, or
# the end of its log when it fails.
step() {
  local label="$1" log="$WORK/${1// /-}.log" status=0
  shift
  { time "$@" >"$log" 2>&1; } 2>"$log.time" || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 30 "$log" >&2
    return "$status"
  fi
  echo "windows-deps: $label: $(cat "$log.time")"
}

# The source version behind an installed binary package of the Linux build.
source_version() {
  local version
  version="$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null)" || true
  [ -n "$version" ] || fail "package $1 is not installed: run scripts/install-deps.sh"
  echo "$version"
}

# The source package that an installed binary package was built from.
source_package() {
  dpkg-query -W -f='${source:Package}' "$1" 2>/dev/null || fail "package $1 is not installed"
}

# A private apt configuration whose only list is the deb-src entry of this release.
prepare_apt() {
  [ -f "$APT_DIR/apt.conf" ] && return 0
  local codename uri keyring
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  [ -n "$codename" ] || fail "cannot tell this machine's Debian release"
  uri="$(grep -h -m1 -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
    grep -o -m1 -E 'https?://[^ ]+/debian/?' | head -1 || true)"
  uri="${uri:-http://deb.debian.org/debian}"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/parts"
  echo "deb-src [signed-by=$keyring] ${uri%/} $codename main" > "$APT_DIR/sources.list"
  cat > "$APT_DIR/apt.conf" <<EOF
Dir::Etc::SourceList "$APT_DIR/sources.list";
Dir::Etc::SourceParts "$APT_DIR/parts";
Dir::State::Lists "$APT_DIR/lists";
Dir::Cache "$APT_DIR/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
EOF
  APT_CONFIG="$APT_DIR/apt.conf" apt-get update -q >/dev/null || { rm -f "$APT_DIR/apt.conf"; fail "apt-get update of the source list failed"; }
}

# Fetches and unpacks one source package at one version; prints the unpacked folder.
fetch_source() {
  local package="$1" version="$2" dir="$WORK/$1"
  if [ ! -f "$dir/.unpacked" ]; then
    prepare_apt
    rm -rf "$dir" && mkdir -p "$dir"
    (cd "$dir" && APT_CONFIG="$APT_DIR/apt.conf" apt-get source -q -o APT::Sandbox::User=root --download-only "$package=$version" >/dev/null) ||
      fail "cannot fetch the source package $package $version"
    (cd "$dir" && dpkg-source --no-check -x ./*.dsc src >/dev/null 2>&1) || fail "cannot unpack the source package $package"
    touch "$dir/.unpacked"
  fi
  echo "$dir/src"
}

build_sdl2() {
  local version stamp src
  version="$(source_version libsdl2-dev)"
  stamp="$PREFIX/.sdl2-$version"
  [ -f "$stamp" ] && return 0
  src="$(fetch_source "$(source_package libsdl2-dev)" "$version")"
  # The programs call SDL's video (windows, Vulkan surfaces, message boxes), events, audio, joystick
  # and game controller (the virtual joysticks need the HIDAPI subsystem), 2-D renderer (the
  # launcher, on Direct3D or in software), file, shared-object, filesystem and URL functions. Off:
  # what none calls (force feedback, power, sensors, locales), OpenGL and OpenGL ES (no GL context
  # and no GL renderer is asked for), the offscreen video driver, SDL2main (SDL_MAIN_HANDLED) and
  # SDL's tests.
  step "SDL2 configure" cmake -S "$src" -B "$WORK/libsdl2/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON \
    -DSDL_HAPTIC=OFF -DSDL_POWER=OFF -DSDL_SENSOR=OFF -DSDL_LOCALE=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF \
    -DSDL_OFFSCREEN=OFF -DSDL_CCACHE=OFF || fail "cannot configure the source package libsdl2"
  step "SDL2 build" cmake --build "$WORK/libsdl2/build" -j "$JOBS" || fail "cannot build the source package libsdl2"
  cmake --install "$WORK/libsdl2/build" >/dev/null || fail "cannot install the source package libsdl2"
  # The delay-load import library, from the DLL's own export table.
  {
    echo "LIBRARY SDL2.dll"
    echo "EXPORTS"
    x86_64-w64-mingw32-objdump -p "$PREFIX/bin/SDL2.dll" |
      awk '/Ordinal\/Name Pointer/ {t=1; next} t && /^[ \t]*\[/ {print $NF} t && /^[ \t]*$/ {t=0}'
  } > "$WORK/SDL2.def"
  grep -q SDL_Init "$WORK/SDL2.def" || fail "cannot list the exports of SDL2.dll"
  x86_64-w64-mingw32-dlltool --input-def "$WORK/SDL2.def" --dllname SDL2.dll \
    --output-delaylib "$PREFIX/lib/libSDL2.delay.a" || fail "cannot make the delay-load library of SDL2.dll"
  touch "$stamp"
}

build_libzip() {
  local version stamp src
  version="$(source_version libzip-dev)"
  stamp="$PREFIX/.libzip-$version"
  [ -f "$stamp" ] && return 0
  src="$(fetch_source "$(source_package libzip-dev)" "$version")"
  # Reading only, deflate and stored entries: no encryption (the ROM reader refuses encrypted
  # entries from their header alone), no bzip2 or xz, no tools, tests, examples or manual.
  step "libzip configure" cmake -S "$src" -B "$WORK/libzip/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -Wno-dev \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF ||
    fail "cannot configure the source package libzip"
  step "libzip build" cmake --build "$WORK/libzip/build" -j "$JOBS" || fail "cannot build the source package libzip"
  cmake --install "$WORK/libzip/build" >/dev/null || fail "cannot install the source package libzip"
  touch "$stamp"
}

unpack_imgui() {
  local version stamp src
  version="$(source_version libimgui-dev)"
  stamp="$PREFIX/.imgui-$version"
  [ -f "$stamp" ] && return 0
  src="$(fetch_source "$(source_package libimgui-dev)" "$version")"
  rm -rf "$PREFIX/src/imgui" && mkdir -p "$PREFIX/src/imgui/backends"
  cp "$src"/*.cpp "$src"/*.h "$PREFIX/src/imgui/"
  for backend in imgui_impl_sdl imgui_impl_sdlrenderer imgui_impl_win32 imgui_impl_dx12 imgui_impl_vulkan; do
    cp "$src/backends/$backend".* "$PREFIX/src/imgui/backends/" 2>/dev/null || fail "the imgui source has no $backend"
  done
  touch "$stamp"
}

# volk ships its one source beside its header in the Debian package the Linux build uses.
unpack_volk() {
  [ -f /usr/include/volk.c ] && [ -f /usr/include/volk.h ] || fail "libvulkan-volk-dev is not installed"
  mkdir -p "$PREFIX/src/volk"
  # Copied only when changed: a fresh copy's time would have the renderer rebuilt on every run.
  cp -u /usr/include/volk.c /usr/include/volk.h "$PREFIX/src/volk/"
}

started=$SECONDS
# The sources first, one apt-get at a time; then SDL2 and libzip side by side.
for dev in libsdl2-dev libzip-dev; do
  name="$(source_package "$dev")"
  case "$dev" in libsdl2-dev) stamp_name=sdl2 ;; *) stamp_name=libzip ;; esac
  [ -f "$PREFIX/.$stamp_name-$(source_version "$dev")" ] || fetch_source "$name" "$(source_version "$dev")" >/dev/null
done
build_sdl2 &
sdl2_job=$!
zip_status=0
(build_libzip) || zip_status=$?
sdl2_status=0
wait "$sdl2_job" || sdl2_status=$?
[ "$sdl2_status" -eq 0 ] && [ "$zip_status" -eq 0 ] || exit 1
unpack_imgui
unpack_volk
echo "windows-deps: dependencies took $((SECONDS - started)) s"
echo "windows-deps: ready in $PREFIX"
