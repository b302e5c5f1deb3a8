#!/usr/bin/env bash
# Draws doc/colorset.svg, the picture of the colour set-up screen in the
# README, from colorset's real output read back through the terminal
# emulator of the end-to-end tests.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/$build" -DTERMIO_TESTS=ON >/dev/null
cmake --build "$top/$build" -j "$(nproc)" --target e2e_snapshot_test
SNAPSHOT_SVG="$top/doc/colorset.svg" "$top/$build/tests/e2e_snapshot_test" --gtest_filter=Snapshot.ColorsetScreen
echo "wrote $top/doc/colorset.svg"
