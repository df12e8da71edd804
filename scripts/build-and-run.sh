#!/usr/bin/env bash
# Installs what the machine lacks, builds the game and runs it. Arguments go to the game.
#
# VANTORELIUM_ROM_SHA256, when set, configures the digest of the cartridge image the build accepts.
# The cartridge image the build takes its constants from is VANTORELIUM_ROM_IMAGE when set, else
# the ROM named on the command line (a .z64, or a .zip holding one .z64): it must have that digest,
# and the audio microcode's digest is taken from it (the configure step prints every constant).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "${VANTORELIUM_ROM_SHA256:-}" ]; then
  configure+=(-DVANTORELIUM_ROM_SHA256="$VANTORELIUM_ROM_SHA256")
fi

image="${VANTORELIUM_ROM_IMAGE:-}"
if [ -z "$image" ]; then
  for argument in "$@"; do
    case "$argument" in
      -*) ;;
      *) image="$argument"; break ;;
    esac
  done
fi

scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
if [ -n "$image" ]; then
  if [ ! -f "$image" ]; then
    echo "build-and-run: no cartridge image at $image" >&2
    exit 66
  fi
  case "${image,,}" in
    *.zip)
      # The one .z64 the archive holds, in a scratch folder removed on exit.
      scratch="$(mktemp -d)"
      if ! python3 - "$image" "$scratch/image.z64" <<'PY'
import shutil, sys, zipfile
try:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        names = [i.filename for i in archive.infolist() if not i.is_dir() and i.filename.lower().endswith(".z64")]
        if len(names) != 1:
            sys.exit("build-and-run: %s must hold exactly one .z64 image" % sys.argv[1])
        with archive.open(names[0]) as source, open(sys.argv[2], "wb") as target:
            shutil.copyfileobj(source, target)
except (OSError, zipfile.BadZipFile, RuntimeError) as error:
    sys.exit("build-and-run: cannot read %s: %s" % (sys.argv[1], error))
PY
      then
        exit 65
      fi
      configure+=(-DVANTORELIUM_ROM_IMAGE="$scratch/image.z64")
      ;;
    *)
      configure+=(-DVANTORELIUM_ROM_IMAGE="$(realpath "$image")")
      ;;
  esac
fi

cmake -S . -B build -G Ninja "${configure[@]}"
if [ -n "$scratch" ]; then
  # The scratch copy goes away: the cache keeps the digests it gave, not its path.
  cmake -S . -B build -UVANTORELIUM_ROM_IMAGE >/dev/null
  rm -rf "$scratch"
  scratch=""
fi
cmake --build build --target vantorelium
exec ./build/frontend/vantorelium "$@"
