#!/usr/bin/env bash
# Many journals and colorsets at once, round after round, on a counter and a
# colour file that each have a second name, so that every store is written in
# place: counts the rounds that left a settings file that is not one whole
# number as a run stored it, and the runs that failed. The test suite runs a
# few hundred rounds of this (ManyAtOnce.InPlaceStoresNeverMix); this runs as
# many as asked, on a real disk.
#
#   bench/concurrent_stores.sh [--rounds R] [--each N] [--build DIR] [--disk DIR]
#
#   --rounds R  rounds (10000 by default)
#   --each N    journals, and as many colorsets, started together in a round (8 by default)
#   --build DIR the build whose programs run (build-bench in the repository by
#               default, brought up to date as bench/run.sh does)
#   --disk DIR  where the scratch directory goes (/var/tmp by default)
#
# Exit 1 when a round left a torn file or a run failed.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=10000
each=8
build=$top/build-bench
own_build=1
disk_base=/var/tmp
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift ;;
    --each) each=$2; shift ;;
    --build) build=$(cd "$2" && pwd); own_build=0; shift ;;
    --disk) disk_base=$2; shift ;;
    *) echo "usage: bench/concurrent_stores.sh [--rounds R] [--each N] [--build DIR] [--disk DIR]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$own_build" = 1 ]; then
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERMIO_TESTS=OFF >/dev/null
  cmake --build "$build" -j 4 --target journal colorset >/dev/null
fi
journal=$build/journal
colorset=$build/colorset
[ -x "$journal" ] && [ -x "$colorset" ] || { echo "bench/concurrent_stores.sh: no programs in $build" >&2; exit 2; }

dir=$(mktemp -d "$disk_base/concurrent.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf '1\r\n' > VORNEK.DAT
printf '14\r\n' > VORNEK2.DAT
ln VORNEK.DAT COUNTER.LNK
ln VORNEK2.DAT COLOUR.LNK

# One round: $each journals and $each colorsets, the colorsets storing a short
# and a long colour by turns, so that a store that cuts the file meets one
# that does not; the number of runs that failed.
round() {
  local pids=() i failed=0 pid
  for ((i = 0; i < each; i++)); do
    "$journal" </dev/null >/dev/null 2>&1 & pids+=($!)
    if ((i % 2 == 0)); then echo 1; else echo 30.75; fi | "$colorset" >/dev/null 2>&1 & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  echo "$failed"
}

torn=0
failed_runs=0
started=$(date +%s.%N)
for ((r = 1; r <= rounds; r++)); do
  failed_runs=$((failed_runs + $(round)))
  counter=$(od -An -c VORNEK.DAT | tr -d ' \n')
  colour=$(od -An -c VORNEK2.DAT | tr -d ' \n')
  case $counter in [1-9]'\r\n' | [1-4][0-9]'\r\n' | 50'\r\n') ;; *) torn=$((torn + 1)); echo "round $r: counter $counter" ;; esac
  case $colour in 1'\r\n' | 30.75'\r\n') ;; *) torn=$((torn + 1)); echo "round $r: colour $colour" ;; esac
done
seconds=$(echo "$(date +%s.%N) - $started" | bc)
echo "$rounds rounds of $each journals and $each colorsets in ${seconds}s: $torn torn files, $failed_runs failed runs"
[ "$torn" = 0 ] && [ "$failed_runs" = 0 ]
