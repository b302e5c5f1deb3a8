#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a program of someone
# else's (consumer/) and a shared object that links termio into itself,
# loaded at run time by a program that knows nothing of termio, against it:
# once through the CMake package and once through pkg-config with each C++
# compiler at hand, and once more from the source tree with add_subdirectory;
# runs each build and checks what it did.
#
#   check_consumer.sh BUILD_DIR SOURCE_DIR CXX VERSION SCRATCH_DIR
set -euo pipefail
build=$1 source=$(cd "$2" && pwd) cxx=$3 version=$4 scratch=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$scratch/prefix
jobs=2

cmake=${CMAKE:-cmake}  # the build's own CMake, named by the test

fail() { echo "FAILED: $*" >&2; exit 1; }
command -v pkg-config >/dev/null || { echo "skipped: pkg-config is not installed"; exit 77; }

rm -rf "$scratch"
mkdir -p "$scratch"
# The install writes its list over BUILD/install_manifest.txt, which the
# README's uninstall reads for the user's own install: that list is put back.
manifest=$build/install_manifest.txt
if [[ -f $manifest ]]; then cp "$manifest" "$scratch/users_manifest"; fi
status=0
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || status=$?
if [[ -f $scratch/users_manifest ]]; then cp "$scratch/users_manifest" "$manifest"; else rm -f "$manifest"; fi
[[ $status -eq 0 ]] || fail "cmake --install"

# The public headers and nothing of the library's inside.
for header in errors files input numtext program screen; do
  [[ -f $prefix/include/termio/$header.hpp ]] || fail "not installed: include/termio/$header.hpp"
done
[[ ! -e $prefix/include/termio/internal ]] || fail "include/termio/internal installed"
if grep -l 'internal/' "$prefix"/include/termio/*.hpp; then fail "a public header includes an internal one"; fi
library=$(find "$prefix" -name libtermio.a)
[[ -n $library ]] || fail "libtermio.a not installed"
pc_dir=$(dirname "$(find "$prefix" -name termio.pc)")
[[ -f $pc_dir/termio.pc ]] || fail "termio.pc not installed"

# Runs one build of the consumer in a directory of its own and checks it.
check_run() {
  local program=$1 what=$2
  local dir=$scratch/run-${what// /-}
  mkdir -p "$dir"
  local out status=0
  out=$(cd "$dir" && echo 21 | "$program" 2>&1) || status=$?
  local line
  line=$(grep -n 'the overflowing store' "$here/consumer/consumer.cpp" | cut -d: -f1)
  [[ $status -eq 1 ]] || fail "$what: exit status $status, not 1 after the error report; output: $out"
  [[ $out == *"twice: 42 "* ]] || fail "$what: no \"twice: 42\" in: $out"
  [[ $out == *"Error 6  at pgm-ctr: $line "* ]] || fail "$what: no report of error 6 at line $line in: $out"
  [[ $(od -An -c "$dir/CONSUMER.DAT" | tr -s ' ') == " 4 2 \r \n" ]] ||
    fail "$what: CONSUMER.DAT holds $(od -An -c "$dir/CONSUMER.DAT")"
  [[ $("$program" --version) == "consumer 0.1" ]] || fail "$what: --version"
  echo "ok: $what"
}

# Loads one build of the shared object into the host, in a directory of its
# own, and checks what it did.
check_plugin() {
  local host=$1 library=$2 what=$3
  local dir=$scratch/run-${what// /-}
  mkdir -p "$dir"
  local out
  out=$(cd "$dir" && "$host" "$library" 21 2>&1) || fail "$what: $out"
  [[ $out == "twice: 42 " ]] || fail "$what: \"$out\", not \"twice: 42 \""
  [[ $(od -An -c "$dir/PLUGIN.DAT" | tr -s ' ') == " 4 2 \r \n" ]] ||
    fail "$what: PLUGIN.DAT holds $(od -An -c "$dir/PLUGIN.DAT")"
  echo "ok: $what"
}

# 1. find_package(termio) from the prefix.
"$cmake" -S "$here/consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/cmake.log" || { cat "$scratch/cmake.log"; fail "configure with the CMake package"; }
"$cmake" --build "$scratch/cmake" -j "$jobs" >>"$scratch/cmake.log" || { cat "$scratch/cmake.log"; fail "build with the CMake package"; }
grep -q -- "-- termio $version from " "$scratch/cmake.log" || fail "the CMake package is not version $version"
check_run "$scratch/cmake/consumer" "CMake package"
check_plugin "$scratch/cmake/plugin_host" "$scratch/cmake/libplugin.so" "shared object with the CMake package"

# 2. pkg-config, with every C++ compiler at hand: the library built by one
#    compiler serves programs built by the other.
compilers=("$cxx")
for other in g++-12 clang++-14; do
  if command -v "$other" >/dev/null && [[ $(readlink -f "$(command -v "$other")") != $(readlink -f "$cxx") ]]; then
    compilers+=("$other")
  fi
done
for compiler in "${compilers[@]}"; do
  read -r -a flags <<<"$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs termio)"
  "$compiler" -std=c++17 "$here/consumer/consumer.cpp" "${flags[@]}" -o "$scratch/consumer-pc-${compiler##*/}" ||
    fail "build with pkg-config and $compiler (flags: ${flags[*]})"
  check_run "$scratch/consumer-pc-${compiler##*/}" "pkg-config with ${compiler##*/}"
  "$compiler" -std=c++17 -shared -fPIC "$here/consumer/plugin.cpp" "${flags[@]}" \
    -o "$scratch/libplugin-pc-${compiler##*/}.so" || fail "shared object with pkg-config and $compiler"
  check_plugin "$scratch/cmake/plugin_host" "$scratch/libplugin-pc-${compiler##*/}.so" \
    "shared object with pkg-config and ${compiler##*/}"
done
[[ $(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion termio) == "$version" ]] ||
  fail "pkg-config --modversion termio is $(PKG_CONFIG_PATH=$pc_dir pkg-config --modversion termio)"

# 3. add_subdirectory of the source tree: the library alone, and nothing to install.
"$cmake" -S "$here/consumer" -B "$scratch/sub" -DTERMIO_SOURCE_DIR="$source" \
      -DCMAKE_CXX_COMPILER="$cxx" >"$scratch/sub.log" || { cat "$scratch/sub.log"; fail "configure with add_subdirectory"; }
"$cmake" --build "$scratch/sub" -j "$jobs" >>"$scratch/sub.log" || { cat "$scratch/sub.log"; fail "build with add_subdirectory"; }
[[ ! -e $scratch/sub/termio/tests ]] || fail "add_subdirectory configured termio's tests"
check_run "$scratch/sub/consumer" "add_subdirectory"
check_plugin "$scratch/sub/plugin_host" "$scratch/sub/libplugin.so" "shared object with add_subdirectory"
"$cmake" --install "$scratch/sub" --prefix "$scratch/sub-prefix" >/dev/null
[[ ! -e $scratch/sub-prefix ]] || fail "add_subdirectory installs: $(find "$scratch/sub-prefix" -type f)"

rm -rf "$scratch"
