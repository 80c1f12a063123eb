#!/usr/bin/env bash
# Builds every file of a release from its source archive, inside the
# release's build root (release.sh and rebuild.sh run it there, from the
# archive's own copy): the .deb and .rpm of every architecture in
# targets.sh against the cross C libraries at /sysroot, brevio-verify's
# packages (a .deb and an .rpm for every architecture), the Debian source package, the Arch and Termux
# recipes, and brevio-<version>.buildinfo,
# which records what built them. Nothing is signed here: with KEYS (whole
# fingerprints, separated by spaces) and KEYFILE (their public parts,
# armoured), the source package and the recipes accept a signature by any
# of them, ARCHIVE.asc, where it lies, goes into the source package, and
# the repository's own packages are made, brevio-archive-keyring and
# brevio-release, which hold those keys and name the repository at
# BREVIO_REPO_URL (which must be set then, and is recorded).
#
#   build_release.sh ARCHIVE OUT [KEYS KEYFILE]
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
. "$here/targets.sh"
archive=$(realpath "$1") out=$(realpath "$2") key=${3:-} keyfile=${4:-}
say() { echo "release: $*"; }
fail() { echo "release: $*" >&2; exit 1; }
trap 'echo "release: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR

name=$(basename "$archive" .tar.gz)
version=${name#brevio-}
sysroot=/sysroot
# One path on every machine: the build trees' paths may end up in the
# binaries.
work=/build/binaries
rm -rf "$work"
mkdir "$work"
tar -xzf "$archive" -C "$work"
src=$work/$name

jobs=$(nproc)
verify_trees=()
for row in "${release_targets[@]}"; do
  read -r debarch triplet rpmarch _ <<<"$row"
  tree=$work/$debarch
  log=$work/$debarch.log
  # No build type: a release build.
  cmake -S "$src" -B "$tree" -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake" \
    -DCMAKE_CXX_FLAGS="$(sysroot_flags "$sysroot" "$triplet")" >"$log" 2>&1 ||
    { cat "$log"; fail "$debarch: configure failed"; }
  say "$debarch: configured for $triplet on $release_suite's C library"
  cmake --build "$tree" -j "$jobs" >>"$log" 2>&1 || { cat "$log"; fail "$debarch: build failed"; }
  say "$debarch: built"
  # brevio-verify and rpm's plugin, for brevio-verify's packages of this
  # architecture, with the tree's own tools to strip and read them.
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$tree/CMakeCache.txt")
  objdump=$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$tree/CMakeCache.txt")
  readelf=$(sed -n 's/^CMAKE_READELF:FILEPATH=//p' "$tree/CMakeCache.txt")
  verify_trees+=("$debarch,$rpmarch,$tree,$strip,$objdump,$readelf")
  for format in DEB:"${name/-/_}_$debarch.deb" RPM:"$name-1.$rpmarch.rpm"; do
    (cd "$tree" && cpack -G "${format%%:*}" -B "$tree/packages") >>"$log" 2>&1 ||
      { cat "$log"; fail "$debarch: cpack -G ${format%%:*} failed"; }
    cp "$tree/packages/${format#*:}" "$out/"
    say "$debarch: ${format#*:}"
  done
done

verify_packages=$("$src/packaging/verify/build_packages.sh" "$src" "$out" "${verify_trees[@]}") ||
  fail "brevio-verify: its packages could not be made"
say "brevio-verify: $verify_packages"
binaries="brevio brevio-verify"
url=${BREVIO_REPO_URL:-}
if [ -n "$key" ]; then
  [ -n "$url" ] || fail "keyring packages: BREVIO_REPO_URL is not set"
  keyring_packages=$("$src/packaging/repository/build_keyring_packages.sh" "$src" "$out" "$key" "$keyfile" "$url") ||
    fail "keyring packages: they could not be made"
  say "keyring packages: $keyring_packages, naming $url"
  binaries+=" brevio-archive-keyring brevio-release"
fi
dsc=$("$here/../../debian/source_package.sh" "$archive" "$out" $keyfile) ||
  fail "source package: the Debian source package could not be made"
say "source package: $dsc"
recipes=$("$here/fill_recipes.sh" "$archive" "$out" $key) ||
  fail "recipes: the Arch and Termux recipes could not be filled in"
say "recipes: $recipes"

# What built them, in the form of Debian's .buildinfo files: every file
# made here, as it was made (before the maintainer signs the .rpm files
# and the .dsc); in Installed-Build-Depends every package of this root,
# then of the sysroot, which Sysroot-Environment (a field of brevio's own)
# lists alone, since both roots hold packages of the same names.
entries() { # VERSIONS...
  awk '{ printf "%s%s (= %s)", (NR == 1 ? "" : ",\n"), $1, $2 } END { print "" }' "$@"
}
checksums() { # TOOL
  local f
  for f in "${built[@]}"; do
    printf ' %s %s %s\n' "$($1 <"$out/$f" | cut -d' ' -f1)" "$(stat -c %s "$out/$f")" "$f"
  done
}
files=$(cd "$out" && find . -type f ! -name '*.asc' ! -name '*.buildinfo' -printf '%P\n' | sort)
mapfile -t built <<<"$files"
architectures="source all"
for row in "${release_targets[@]}"; do read -r debarch _ <<<"$row"; architectures+=" $debarch"; done
buildinfo=$name.buildinfo
{
  echo "Format: 1.0"
  echo "Source: brevio"
  echo "Binary: $binaries"
  echo "Architecture: $architectures"
  echo "Version: $version"
  echo "Checksums-Md5:"
  checksums md5sum
  echo "Checksums-Sha1:"
  checksums sha1sum
  echo "Checksums-Sha256:"
  checksums sha256sum
  echo "Build-Origin: $(dpkg-vendor --query Vendor)"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  echo "Build-Path: $work"
  echo "Installed-Build-Depends:"
  entries /.versions "$sysroot/.versions" | sed 's/^/ /'
  echo "Sysroot-Environment:"
  entries "$sysroot/.versions" | sed 's/^/ /'
  echo "Environment:"
  [ -z "$url" ] || echo " BREVIO_REPO_URL=\"$url\""
  echo " DEB_BUILD_OPTIONS=\"${DEB_BUILD_OPTIONS:-}\""
  echo " SOURCE_DATE_EPOCH=\"$SOURCE_DATE_EPOCH\""
} >"$out/$buildinfo"
say "buildinfo: $buildinfo, ${#built[@]} files, $(wc -l </.versions) packages of the build root and $(wc -l <"$sysroot/.versions") of the sysroot"
rm -rf "$work"
