#!/usr/bin/env bash
# Builds every fuzz/fuzz_*.cpp together with the termio sources and runs each
# target on a scratch copy of its seed corpus fuzz/corpus/<target>/ (the
# target's name without "fuzz_"). Exits non-zero when a build fails or any
# target finds a crash, a sanitizer report or a broken check.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     SECONDS per target, 10 by default
#
#   FUZZ_CXX        compiler, clang++-14 by default
#   FUZZ_BUILD_DIR  build directory, build-fuzz in the repository by default
#   FUZZ_ARGS       further libFuzzer options for every run (e.g. -jobs=4)
#
# A target may have a dictionary beside it, fuzz/<target>.dict.
set -euo pipefail

seconds=${1:-10}
shift || true
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++-14}
jobs=$(nproc 2>/dev/null || echo 2)

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -I"$root")

mkdir -p "$build/obj" "$build/artifacts"

# The library, compiled once for all targets. Objects are named after their
# path so that termio/x.cpp and termio/internal/x.cpp do not collide.
shopt -s nullglob
sources=("$root"/termio/*.cpp "$root"/termio/internal/*.cpp)
objects=()
for source in "${sources[@]}"; do
  relative=${source#"$root"/}
  objects+=("$build/obj/${relative//\//_}.o")
done
rm -f "$build"/obj/*.o
echo "fuzz: compiling ${#sources[@]} library sources with $cxx"
export cxx build root
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -I{} bash -c '
  relative=${1#"$root"/}
  exec "$cxx" "${@:2}" -fsanitize=fuzzer-no-link -c "$1" -o "$build/obj/${relative//\//_}.o"
' _ {} "${flags[@]}"

# Which targets: all of them, or the ones named (with or without "fuzz_").
targets=()
if (($# == 0)); then
  for file in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$file" .cpp)
    targets+=("${name#fuzz_}")
  done
else
  for name in "$@"; do
    targets+=("${name#fuzz_}")
  done
fi
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets" >&2
  exit 1
fi

for target in "${targets[@]}"; do
  file="$root/fuzz/fuzz_$target.cpp"
  [[ -f $file ]] || { echo "fuzz: no $file" >&2; exit 1; }
  echo "fuzz: linking fuzz_$target"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$file" "${objects[@]}" -pthread -o "$build/fuzz_$target"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  if [[ -d $root/fuzz/corpus/$target ]]; then
    cp -R "$root/fuzz/corpus/$target/." "$corpus/"
  fi
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="$build/artifacts/$target-")
  if [[ -f $root/fuzz/$target.dict ]]; then
    options+=(-dict="$root/fuzz/$target.dict")
  fi
  # shellcheck disable=SC2206  # FUZZ_ARGS is a list of options on purpose
  options+=(${FUZZ_ARGS:-})
  echo "fuzz: running fuzz_$target for ${seconds}s"
  log="$build/fuzz_$target.log"
  # From the build directory: with -jobs libFuzzer leaves fuzz-N.log files
  # in the working directory.
  if (cd "$build" && "$build/fuzz_$target" "${options[@]}" "$corpus") >"$log" 2>&1; then
    tail -n 1 "$log"
  else
    echo "fuzz: fuzz_$target FAILED; log $log, reproducer in $build/artifacts/" >&2
    grep -E "ERROR|runtime error|fuzz_$target:|SUMMARY" "$log" | head -n 20 >&2 || true
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a finding"
