#!/usr/bin/env bash
# Installs what the machine lacks, builds the game and runs it. Arguments go to the game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target vantorelium
exec ./build/frontend/vantorelium "$@"
