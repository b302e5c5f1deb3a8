#!/usr/bin/env bash
# Installs the Debian packages of a build directory into a throw-away root
# and uses them there as a user would: dpkg -i both, journal and colorset run
# by an unprivileged user, a program and a shared object of someone else's
# (consumer/) built against libtermio-dev through the system's own search
# paths, then dpkg -r both and a look that nothing of them stayed.
#
# The root is an overlay of / whose changes go to a tmpfs, in a mount
# namespace of the test's own: nothing reaches the real system, and the
# changes vanish with the namespace. Needs root (lacking_power
# throwaway_root); skipped in one line otherwise.
#
#   check_install.sh BUILD_DIR SOURCE_DIR VERSION SCRATCH_DIR LACKING_POWER
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 scratch=$4 lacking_power=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

cpack=${CPACK:-cpack}  # the build's own CPack, named by the test

fail() { echo "FAILED: $*" >&2; exit 1; }
status=0
why=$("$lacking_power" throwaway_root) || status=$?
case $status in
  0) ;;
  77) echo "$why"; exit 77 ;;
  *) fail "lacking_power: $why" ;;
esac
for tool in "$cpack" dpkg dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

rm -rf "$scratch"
mkdir -p "$scratch/debs" "$scratch/layer"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/debs" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
arch=$(dpkg --print-architecture)
debs=("$scratch/debs/journal_${version}_$arch.deb" "$scratch/debs/libtermio-dev_${version}_$arch.deb")
for deb in "${debs[@]}"; do [[ -f $deb ]] || fail "cpack made no $deb"; done

# What the real system has of the two packages and their files, before and after.
real_state() {
  dpkg-query -W -f='${Package} ${Status} ${Version}\n' journal libtermio-dev 2>&1 || true
  ls -ld /usr/bin/journal /usr/bin/colorset /usr/include/termio /usr/share/journal 2>&1 || true
}
before=$(real_state)

# Inside the namespace: the root, the packages in it, the runs, the removal.
# Every failure there ends the namespace's shell with a message and status 1.
inside=$(cat <<'INSIDE'
set -euo pipefail
layer=$1 here=$2 version=$3; shift 3
debs=("$@")
fail() { echo "FAILED: $*" >&2; exit 1; }
mount -t tmpfs tmpfs "$layer"
mkdir "$layer/upper" "$layer/work" "$layer/root"
root=$layer/root
mount -t overlay overlay -o lowerdir=/,upperdir="$layer/upper",workdir="$layer/work" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
# As an unprivileged user, nobody, in a directory of its own.
as_user() { chroot "$root" setpriv --reuid=65534 --regid=65534 --clear-groups \
              /usr/bin/env -i PATH=/usr/bin:/bin HOME=/nonexistent /bin/sh -c "cd /journal-test && $1"; }

mkdir -p "$root/packages" "$root/consumer" "$root/journal-test"
cp "${debs[@]}" "$root/packages/"
cp "$here/consumer/"* "$root/consumer/"
chown 65534:65534 "$root/journal-test"

in_root dpkg -i "${debs[@]/#*\//\/packages\/}" >/dev/null ||
  fail "dpkg -i refused the packages"
for package in journal libtermio-dev; do
  [[ $(in_root dpkg-query -W -f='${Status} ${Version}' "$package") == "install ok installed $version" ]] ||
    fail "$package is not installed"
done

# The programs, as their user: the version, then a journal begun from the
# starter file as journal(1)'s first example begins it.
[[ $(as_user 'journal --version' | head -n 1) == "journal $version" ]] || fail "journal --version"
[[ $(as_user 'colorset --version' | head -n 1) == "colorset $version" ]] || fail "colorset --version"
shown=$(as_user 'cp /usr/share/journal/VORNEK.DAT . && echo 14 | colorset >/dev/null && journal') ||
  fail "the first journal did not run: $shown"
[[ $shown == *"PERSONAL JOURNAL"* ]] || fail "journal did not show entry 1: $shown"
[[ $(od -An -c "$root/journal-test/VORNEK.DAT" | tr -s ' ') == " 2 \r \n" ]] || fail "the counter did not move on to 2"
[[ $(od -An -c "$root/journal-test/VORNEK2.DAT" | tr -s ' ') == " 1 4 \r \n" ]] || fail "colorset did not store 14"
in_root man -w journal colorset >/dev/null || fail "man finds no page for journal or colorset"

# libtermio-dev found where the system looks, with no path given: a program
# through pkg-config, and a program and a shared object through find_package.
in_root sh -c 'cd /consumer && c++ -std=c++17 consumer.cpp $(pkg-config --cflags --libs termio) -o consumer-pc' ||
  fail "the consumer does not build with pkg-config"
in_root sh -c 'cd /consumer && cmake -S . -B build >/dev/null && cmake --build build >/dev/null' ||
  fail "the consumer does not build with find_package(termio)"
[[ $(as_user 'echo 21 | /consumer/consumer-pc 2>&1; :') == *"twice: 42 "* ]] || fail "the consumer built with pkg-config"
[[ $(as_user 'echo 21 | /consumer/build/consumer 2>&1; :') == *"twice: 42 "* ]] || fail "the consumer built with find_package"
[[ $(as_user '/consumer/build/plugin_host /consumer/build/libplugin.so 21') == "twice: 42 " ]] ||
  fail "the shared object built with find_package"

in_root dpkg -r journal libtermio-dev >/dev/null || fail "dpkg -r"
for path in /usr/bin/journal /usr/bin/colorset /usr/share/journal /usr/share/doc/journal /usr/include/termio \
            /usr/share/doc/libtermio-dev /usr/share/man/man1/journal.1.gz; do
  [[ ! -e $root$path ]] || fail "dpkg -r left $path"
done
left=$(find "$root/usr/lib" -name libtermio.a -o -name termio.pc -o -path '*/cmake/termio')
[[ -z $left ]] || fail "dpkg -r left ${left//$root/}"
echo "ok: installed, used by an unprivileged user and removed in a throw-away root"
INSIDE
)
unshare -m --propagation private bash -c "$inside" inside "$scratch/layer" "$here" "$version" "${debs[@]}"

# The namespace is gone, and its tmpfs with every change made in the root.
[[ -z $(ls -A "$scratch/layer") ]] || fail "the throw-away root's changes outlived it: $(ls -A "$scratch/layer")"
[[ $(real_state) == "$before" ]] || fail "the real system changed:"$'\n'"$before"$'\n'"became"$'\n'"$(real_state)"
rm -rf "$scratch"
