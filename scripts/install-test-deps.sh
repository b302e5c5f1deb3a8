#!/usr/bin/env bash
# Installs the Debian packages the test suite needs beyond a machine with g++
# and cmake. As root it installs what is missing; anyone else gets the line
# to run.
set -euo pipefail

packages=(pkg-config libgtest-dev libgmock-dev libvterm-dev clang-14 libclang-rt-14-dev
          strace tmux util-linux e2fsprogs locales python3 dash)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "The tests need these Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${packages[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
