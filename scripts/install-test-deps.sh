#!/usr/bin/env bash
# Installs the Debian packages the test suite needs beyond a machine with g++
# and cmake. As root it installs what is missing; anyone else is told what is
# missing, what cannot be built or run without it, and the command to run as
# root. Either way it ends with status 0, so the stages after it run with
# what there is.
set -uo pipefail

# Each package, and what cannot be built or run without it: a package a row.
needs=(
  "pkg-config          nothing of the test suite builds (it finds libvterm)"
  "libgtest-dev        nothing of the test suite builds"
  "libvterm-dev        nothing of the test suite builds"
  "clang-14            make sanitize and make fuzz cannot build"
  "libclang-rt-14-dev  make sanitize and make fuzz cannot link their sanitizer runtimes"
  "strace              the fault tests that make system calls fail are skipped"
  "tmux                the tests inside tmux are skipped"
  "util-linux          the tests that need script, unshare, setpriv or prlimit are skipped"
  "e2fsprogs           the tests of an immutable file (chattr) and the crash states on ext4 are skipped"
  "xfsprogs            the crash states of a power loss on XFS are skipped"
  "dosfstools          the stores on a FAT file system through FUSE are skipped (mkfs.fat)"
  "fusefat             the stores on a FAT file system through FUSE are skipped"
  "locales             the terminal test in a locale with a decimal comma is not run"
  "python3             the terminal fault test with the hang-up signal blocked fails"
  "dash                the daily recipe's test in dash is skipped"
  "clang-format-14     the formatting check cannot run"
  "dpkg-dev            the Debian package tests are skipped (they need dpkg-shlibdeps)"
  "lintian             the Debian package test of lintian's report is skipped"
)
packages=("${needs[@]%% *}")

missing_packages() {
  local package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

# The rows of the missing packages.
tell_missing() {
  local package row
  for package in "$@"; do
    for row in "${needs[@]}"; do
      [ "${row%% *}" = "$package" ] && echo "  $row" >&2
    done
  done
}

mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Not installed:" >&2
  tell_missing "${missing[@]}"
  echo "To install them, run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 0
fi

echo "Installing: ${missing[*]}"
apt-get update -qq || echo "apt-get update failed; trying with the package lists there are" >&2
install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null 2>&1; }
# All at once; failing that, one at a time, so that a package that cannot be
# had does not keep the others out.
if ! install "${missing[@]}"; then
  for package in "${missing[@]}"; do
    install "$package" || echo "Could not install: $package" >&2
  done
fi
mapfile -t missing < <(missing_packages)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Still not installed:" >&2
  tell_missing "${missing[@]}"
fi
exit 0
