#!/usr/bin/env bash
# Installs the Debian packages the test suite needs beyond a machine with g++
# and cmake. As root it installs what is missing; anyone else is told what is
# missing and how to install it. Either way it names what is still missing
# and ends with status 0, so the stages after it run with what there is.
set -uo pipefail

packages=(pkg-config libgtest-dev libgmock-dev libvterm-dev clang-14 libclang-rt-14-dev
          strace tmux util-linux e2fsprogs xfsprogs dosfstools fusefat locales python3 dash)

missing_packages() {
  local package
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
  done
}

mapfile -t missing < <(missing_packages)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Not installed: ${missing[*]}" >&2
  echo "The tests that need them fail or skip. As root, install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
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
  echo "Still not installed: ${missing[*]}; the tests that need them fail or skip." >&2
fi
exit 0
