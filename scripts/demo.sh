#!/usr/bin/env bash
# Shows a journal entry on a fresh machine with no other step: a demo
# directory gets the starter counter file and a colour file the first time,
# and each run after that shows the next entry.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
demo="$top/demo"
mkdir -p "$demo"
[ -e "$demo/VORNEK.DAT" ] || cp "$top/share/VORNEK.DAT" "$demo/VORNEK.DAT"
[ -e "$demo/VORNEK2.DAT" ] || printf '14\r\n' > "$demo/VORNEK2.DAT"
cd "$demo"
exec "$top/$build/journal"
