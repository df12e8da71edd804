#!/usr/bin/env bash
# Installs what the machine lacks, then builds everything once with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan (the game, the launcher, every test program) and runs
# every test through CTest there, benchmarks as short smoke runs (scripts/asan-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/asan-tests.sh
