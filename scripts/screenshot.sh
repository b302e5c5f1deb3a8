#!/usr/bin/env bash
# Draws doc/colorset.svg, the picture of the colour set-up screen in the
# README, from colorset's real output read back through the terminal
# emulator of the end-to-end tests.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/$build" -DTERMIO_TESTS=ON >/dev/null
cmake --build "$top/$build" -j "$(nproc)" --target colorset_snapshot
"$top/$build/tests/colorset_snapshot" "$top/doc/colorset.svg"
echo "wrote $top/doc/colorset.svg"
