#!/usr/bin/env bash
# Makes the Debian packages of a build directory as the README says (cpack
# -G DEB --config BUILD/CPackConfig.cmake, from elsewhere) and checks where
# they land, their fields and their files: journal with the programs
# (stripped, dynamically linked), their gzipped manual pages and the starter
# counter file; libtermio-dev with the library, its headers and package files
# under the multiarch library directory; a copyright file and changelog.gz in
# each. lintian --pedantic on each reports no error and no warning that the
# package's overrides do not give a reason for.
#
#   check_deb.sh BUILD_DIR SOURCE_DIR VERSION SCRATCH_DIR
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 scratch=$4

cpack=${CPACK:-cpack}  # the build's own CPack, named by the test

fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in "$cpack" dpkg-deb dpkg-shlibdeps readelf lintian; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

rm -rf "$scratch"
mkdir -p "$scratch/elsewhere"
# As the README says, from a directory that is neither the source nor the
# build: the packages go to the build directory, nothing to where cpack ran.
(cd "$scratch/elsewhere" && "$cpack" -G DEB --config "$build/CPackConfig.cmake") >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
[[ -z $(ls -A "$scratch/elsewhere") ]] || fail "cpack left $(ls -A "$scratch/elsewhere") where it ran"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for package in journal libtermio-dev; do
  deb=$build/${package}_${version}_$arch.deb
  [[ -f $deb ]] || fail "no $deb after cpack: $(ls "$build"/*.deb 2>/dev/null)"
  mv "$deb" "$scratch/"
done

# The files of each package, exactly.
expected_journal="./usr/bin/colorset
./usr/bin/journal
./usr/share/doc/journal/changelog.gz
./usr/share/doc/journal/copyright
./usr/share/journal/VORNEK.DAT
./usr/share/man/man1/colorset.1.gz
./usr/share/man/man1/journal.1.gz"
expected_libtermio_dev="./usr/include/termio/errors.hpp
./usr/include/termio/files.hpp
./usr/include/termio/input.hpp
./usr/include/termio/numtext.hpp
./usr/include/termio/program.hpp
./usr/include/termio/screen.hpp
./usr/lib/$multiarch/cmake/termio/termioConfig.cmake
./usr/lib/$multiarch/cmake/termio/termioConfigVersion.cmake
./usr/lib/$multiarch/cmake/termio/termioTargets-*.cmake
./usr/lib/$multiarch/cmake/termio/termioTargets.cmake
./usr/lib/$multiarch/libtermio.a
./usr/lib/$multiarch/pkgconfig/termio.pc
./usr/share/doc/libtermio-dev/changelog.gz
./usr/share/doc/libtermio-dev/copyright"

for package in journal libtermio-dev; do
  deb=$scratch/${package}_${version}_$arch.deb
  field() { dpkg-deb -f "$deb" "$1"; }
  [[ $(field Package) == "$package" ]] || fail "Package: $(field Package), not $package"
  [[ $(field Version) == "$version" ]] || fail "$package: Version $(field Version), not $version"
  [[ $(field Source) == journal ]] || fail "$package: Source $(field Source), not journal"
  [[ $(field Maintainer) == *@* ]] || fail "$package: no Maintainer with an address: $(field Maintainer)"
  [[ $(field Architecture) == "$arch" ]] || fail "$package: Architecture $(field Architecture)"

  expected=expected_${package//-/_}
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | LC_ALL=C sort)
  # One expected name is a pattern: the CMake package's file for the build type.
  while read -r want; do
    grep -qx -- "${want//\*/.*}" <<<"$files" || fail "$package lacks ${want#.}"
  done <<<"${!expected}"
  [[ $(wc -l <<<"$files") -eq $(wc -l <<<"${!expected}") ]] ||
    fail "$package holds other files than expected:"$'\n'"$files"
  # Directories and files as Debian has them.
  if dpkg-deb -c "$deb" | awk '{print $1, $2}' | grep -v -e '^drwxr-xr-x root/root' \
       -e '^-rw-r--r-- root/root' -e '^-rwxr-xr-x root/root'; then
    fail "$package: a file with other modes or owners than 0755, 0644 and root"
  fi

  dpkg-deb -x "$deb" "$scratch/$package"
  doc=$scratch/$package/usr/share/doc/$package
  # The copyright file is machine-readable and holds LICENSE's own text.
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: the copyright file is not in the machine-readable format"
  license_text=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
  copied_text=$(sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | sed 's/^ //; s/^\.$//')
  [[ $license_text == "$copied_text" ]] || fail "$package: the copyright file's licence is not LICENSE's text"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$doc/copyright" ||
    fail "$package: the copyright file does not name LICENSE's holders"
  [[ $(gzip -dc "$doc/changelog.gz") == "$(cat "$source/cmake/changelog")" ]] ||
    fail "$package: changelog.gz is not cmake/changelog"
done

# The programs as Debian ships programs: stripped, dynamically linked, PIE.
root=$scratch/journal
for program in journal colorset; do
  file=$root/usr/bin/$program
  if readelf -S -W "$file" | grep -qE '\.symtab|\.debug_'; then fail "$program is not stripped"; fi
  readelf -l -W "$file" | grep -q INTERP || fail "$program is linked statically"
  readelf -h -W "$file" | grep -q 'DYN (' || fail "$program is not position-independent"
  [[ $(gzip -dc "$root/usr/share/man/man1/$program.1.gz") == "$(cat "$source/doc/$program.1")" ]] ||
    fail "$program.1.gz is not doc/$program.1"
  # gzip -9n: no name, no time in the header; the best compression.
  header=$(od -An -tx1 -N10 "$root/usr/share/man/man1/$program.1.gz" | tr -d ' \n')
  [[ $header == 1f8b0800000000000203 ]] ||
    fail "$program.1.gz was not made with gzip -9n (header $header)"
done
[[ $(dpkg-deb -f "$scratch/journal_${version}_$arch.deb" Depends) == *libc6* ]] ||
  fail "journal does not depend on the C library it is linked with"
[[ $(od -An -c "$root/usr/share/journal/VORNEK.DAT" | tr -s ' ') == " 1 \r \n" ]] ||
  fail "the starter counter file does not hold 1 and CR LF"

# The manual page's first example names the starter file where this package puts it.
example=$(awk '/^\.SH EXAMPLES/ { on = 1 } on { print } on && /^\.EE/ { exit }' "$source/doc/journal.1")
named=$(grep -o '/usr/[^ ]*VORNEK\.DAT' <<<"$example") ||
  fail "journal(1)'s first example names no starter file for the package:"$'\n'"$example"
[[ -f $root$named ]] || fail "journal(1)'s first example names $named, which the package does not hold"

# lintian, as a distribution would run it; overridden tags come with their reason.
for package in journal libtermio-dev; do
  deb=$scratch/${package}_${version}_$arch.deb
  report=$(lintian --pedantic --no-tag-display-limit "$deb" 2>&1) || true
  if grep -E '^(E|W): ' <<<"$report"; then fail "lintian --pedantic on $package: errors or warnings"; fi
  if grep -E '^(P|I): ' <<<"$report"; then fail "lintian --pedantic on $package: tags without a reason"; fi
done

echo "ok: journal and libtermio-dev $version, lintian --pedantic clean"
rm -rf "$scratch"
