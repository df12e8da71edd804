#!/usr/bin/env bash
# Configures, in fresh folders and without building, each build configuration the documentation
# names: the defaults (the player's build, README) and the synthetic cartridge's two graphics
# microcode digests with every other option at its default (docs/testing.md). A CMake error in
# either fails the check and names the configuration; its output is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
check() {
    local name="$1"
    shift
    if cmake -S . -B "$scratch/$name" -G Ninja "$@" >"$scratch/$name.log" 2>&1; then
        echo "configure-check: $name: configures"
    else
        echo "configure-check: $name: the configure failed (cmake -S . -B <fresh folder> -G Ninja $*):"
        cat "$scratch/$name.log"
        failed=1
    fi
}
check defaults
check fixture-digests -DVANTORELIUM_FIXTURE_GFX_UCODE_TEXT_XXH3=ef7cfee89dbbd9dd \
    -DVANTORELIUM_FIXTURE_GFX_UCODE_DATA_XXH3=fef386ff2c8824f4
exit "$failed"
