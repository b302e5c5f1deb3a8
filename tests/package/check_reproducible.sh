#!/usr/bin/env bash
# Builds journal from two copies of the same source at two different paths
# and checks that the program and the library come out byte for byte the
# same: no directory name in the objects or their debug information.
#
#   check_reproducible.sh SOURCE_DIR CXX SCRATCH_DIR [BUILD_TYPE]
set -euo pipefail
source=$1 cxx=$2 scratch=$3 type=${4:-}

cmake=${CMAKE:-cmake}  # the build's own CMake, named by the test

fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$scratch"
trees=("$scratch/a/src" "$scratch/another-place/b/src")
for tree in "${trees[@]}"; do
  mkdir -p "$tree"
  cp -R "$source/CMakeLists.txt" "$source/LICENSE" "$source/cmake" "$source/termio" "$source/journal" "$source/colorset" "$tree/"
  "$cmake" -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$cxx" \
        -DTERMIO_TESTS=OFF -DTERMIO_INSTALL=OFF >"$tree.log" || { cat "$tree.log"; fail "configure in $tree"; }
  "$cmake" --build "$tree/build" -j 2 --target journal >>"$tree.log" || { cat "$tree.log"; fail "build in $tree"; }
done
for file in journal libtermio.a; do
  cmp "${trees[0]}/build/$file" "${trees[1]}/build/$file" || fail "$file differs between the two places"
  if grep -q -a -F "$scratch" "${trees[0]}/build/$file"; then fail "$file names the directory it was built in"; fi
done
echo "ok: journal and libtermio.a the same from two places (${type:-no build type})"
rm -rf "$scratch"
