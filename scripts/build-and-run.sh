#!/usr/bin/env bash
# Installs what the machine lacks, builds the game and runs it. Arguments go to the game.
# VANTORELIUM_ROM_SHA256, when set, configures the digest of the cartridge image the build accepts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
digest=()
if [ -n "${VANTORELIUM_ROM_SHA256:-}" ]; then
  digest=(-DVANTORELIUM_ROM_SHA256="$VANTORELIUM_ROM_SHA256")
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${digest[@]}"
cmake --build build --target vantorelium
exec ./build/frontend/vantorelium "$@"
