#!/usr/bin/env bash
# Makes the Debian package of a build directory (cpack -G DEB) in a scratch
# directory and checks its fields and its files: the programs (stripped, and
# static unless the build links them dynamically), the manual pages, the
# starter counter file, the library, its headers and its package files.
#
#   check_deb.sh BUILD_DIR VERSION STATIC(ON|OFF) SCRATCH_DIR
set -euo pipefail
build=$1 version=$2 static=$3 scratch=$4

cpack=${CPACK:-cpack}  # the build's own CPack, named by the test

fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in "$cpack" dpkg-deb readelf; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made ${#debs[@]} packages: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == journal ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), not $version"
[[ $(field Maintainer) == *@* ]] || fail "no Maintainer with an address: $(field Maintainer)"
[[ $(field Description) == *colorset* ]] || fail "Description: $(field Description)"
[[ -n $(field Architecture) ]] || fail "no Architecture"

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in usr/bin/journal usr/bin/colorset usr/share/man/man1/journal.1 usr/share/man/man1/colorset.1 \
            usr/share/journal/VORNEK.DAT usr/include/termio/screen.hpp usr/include/termio/input.hpp \
            usr/include/termio/files.hpp usr/include/termio/numtext.hpp usr/include/termio/program.hpp \
            usr/include/termio/errors.hpp; do
  grep -qx "\./$path" <<<"$contents" || fail "not in the package: /$path"
done
for name in libtermio.a termioConfig.cmake termioConfigVersion.cmake termioTargets.cmake termio.pc; do
  grep -q "/$name\$" <<<"$contents" || fail "not in the package: $name"
done
if grep -q 'include/termio/internal' <<<"$contents"; then fail "the package holds internal headers"; fi

dpkg-deb -x "$deb" "$scratch/root"
[[ $(od -An -c "$scratch/root/usr/share/journal/VORNEK.DAT" | tr -s ' ') == " 1 \r \n" ]] ||
  fail "the starter counter file does not hold 1 and CR LF"
for program in journal colorset; do
  sections=$(readelf -S -W "$scratch/root/usr/bin/$program")
  if grep -qE '\.symtab|\.debug_' <<<"$sections"; then fail "$program is not stripped"; fi
  if [[ $static == ON ]] && readelf -l -W "$scratch/root/usr/bin/$program" | grep -q INTERP; then
    fail "$program is linked dynamically"
  fi
done
echo "ok: $(basename "$deb"), $(wc -l <<<"$contents") entries"
rm -rf "$scratch"
