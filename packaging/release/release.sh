#!/usr/bin/env bash
# Makes the whole release in one folder: the source archive, then the .deb
# and the .rpm of every architecture in targets.sh, each built from that
# archive against Debian 11's C library for its triplet, so that it installs
# on every glibc distribution still supported; the Debian source package
# (packaging/debian/source_package.sh); the Arch and Termux recipes filled
# in (aur/, termux/); SHA256SUMS over every file. With BREVIO_SIGNING_KEY
# set to the fingerprint of an RSA key in the caller's keyring, it signs:
# the archive (.tar.gz.asc, for uscan and makepkg), the .rpm files (rpm -K),
# the .dsc, and SHA256SUMS (SHA256SUMS.asc).
#
#   packaging/release/release.sh [OUT]   (default: build-release/brevio-<version>)
#
# It builds the checked-out commit, as the archive holds it: uncommitted
# changes are left out. Debian 11's cross C libraries are laid once with
# mmdebstrap, from the Debian archive this machine's apt uses (or
# BREVIO_DEBIAN_MIRROR), into build-release/sysroot-bullseye, and reused.
# File times come from SOURCE_DATE_EPOCH, the commit's time unless set, so
# a second run gives the same bytes for every file but the signatures: the
# .asc files, the .dsc's and the .rpm files' (and so SHA256SUMS).
set -euo pipefail
trap 'echo "release: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$here/targets.sh"
. "$here/signing_key.sh"
. "$top/packaging/debian_mirror.sh"
export LC_ALL=C
# The packages' files and folders take their modes from the build tree,
# whatever the maintainer's own umask.
umask 022
say() { echo "release: $*"; }
fail() { echo "release: $*" >&2; exit 1; }
for tool in git cmake cpack mmdebstrap dpkg-deb dpkg-source rpmbuild sha256sum makepkg; do
  command -v $tool >/dev/null || fail "needs $tool (the README's release-install line)"
done

work=$top/build-release
commit=$(git -C "$top" rev-parse HEAD)
version=$(git -C "$top" show HEAD:CMakeLists.txt | sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || fail "no version in the committed CMakeLists.txt"
name=brevio-$version
out=${1:-$work/$name}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "$(git -C "$top" status --porcelain)" ]; then
  say "note: uncommitted changes are not in the release, which is made of ${commit:0:12}"
fi

# The signing key, looked at before anything is built: a whole fingerprint,
# so that no other key matching a shorter name can sign.
key=${BREVIO_SIGNING_KEY:-}
if [ -n "$key" ]; then
  problem=$(signing_key_problem "$key")
  [ -z "$problem" ] || fail "$problem"
  command -v rpmsign >/dev/null || fail "needs rpmsign to sign the .rpm files"
fi

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct HEAD)}
say "$name from ${commit:0:12}, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, into $out"

# Debian 11's cross C library of every architecture, in one tree.
sysroot=$work/sysroot-$release_suite
packages=""
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  packages+=${packages:+,}libc6-dev-$debarch-cross
done
if [ "$(cat "$sysroot/.packages" 2>/dev/null)" = "$packages" ]; then
  say "sysroot: reusing $sysroot"
else
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || fail "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR"
  rm -rf "$sysroot" "$sysroot.new"
  mkdir -p "$work"
  mmdebstrap --variant=extract --quiet --architectures="$(dpkg --print-architecture)" \
    --include="$packages" "$release_suite" "$sysroot.new" "$mirror" >"$work/sysroot.log" 2>&1 ||
    { cat "$work/sysroot.log"; fail "mmdebstrap could not lay $release_suite's C libraries"; }
  # A link to an absolute path would lead out of the tree, to this machine's
  # own files.
  while IFS= read -r link; do
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot.new$(readlink "$link")")" "$link"
  done < <(find "$sysroot.new/usr" -type l -lname '/*')
  echo "$packages" >"$sysroot.new/.packages"
  mv "$sysroot.new" "$sysroot"
  say "sysroot: laid $release_suite's C libraries from $mirror in $sysroot"
fi

rm -rf "$out"/brevio[-_]* "$out"/SHA256SUMS "$out"/SHA256SUMS.asc "$out/aur" "$out/termux"
git -C "$top" archive --format=tar.gz --prefix="$name/" -o "$out/$name.tar.gz" HEAD
say "source: $name.tar.gz"
if [ -n "$key" ]; then
  sign_detached "$key" "$out/$name.tar.gz" || fail "the archive's new signature does not verify"
  say "source: $name.tar.gz.asc"
fi
rm -rf "$work/src"
mkdir -p "$work/src"
tar -xzf "$out/$name.tar.gz" -C "$work/src"
src=$work/src/$name

jobs=$(nproc)
for row in "${release_targets[@]}"; do
  read -r debarch triplet rpmarch _ <<<"$row"
  tree=$work/$debarch
  log=$work/$debarch.log
  rm -rf "$tree"
  # No build type: a release build.
  cmake -S "$src" -B "$tree" -DBUILD_TESTING=OFF -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$triplet.cmake" \
    -DCMAKE_CXX_FLAGS="$(sysroot_flags "$sysroot" "$triplet")" >"$log" 2>&1 ||
    { cat "$log"; fail "$debarch: configure failed"; }
  say "$debarch: configured for $triplet on $release_suite's C library"
  cmake --build "$tree" -j "$jobs" >>"$log" 2>&1 || { cat "$log"; fail "$debarch: build failed"; }
  say "$debarch: built"
  for format in DEB:"${name/-/_}_$debarch.deb" RPM:"$name-1.$rpmarch.rpm"; do
    (cd "$tree" && cpack -G "${format%%:*}" -B "$tree/packages") >>"$log" 2>&1 ||
      { cat "$log"; fail "$debarch: cpack -G ${format%%:*} failed"; }
    cp "$tree/packages/${format#*:}" "$out/"
    say "$debarch: ${format#*:}"
  done
done

if [ -n "$key" ]; then
  rpm_sign "$key" "$out"/brevio-*.rpm || fail "rpmsign could not sign the .rpm files"
  say "rpm: the .rpm files signed by $key"
fi

dsc=$("$top/packaging/debian/source_package.sh" "$out/$name.tar.gz" "$out" $key) ||
  fail "the Debian source package could not be made"
say "source package: $dsc${key:+, signed}"
recipes=$("$top/packaging/release/fill_recipes.sh" "$out/$name.tar.gz" "$out" $key) ||
  fail "recipes: the Arch and Termux recipes could not be filled in"
say "recipes: $recipes"

# Every file of the folder, subfolders too, but the sums and their signature.
(cd "$out" && find . -type f ! -name SHA256SUMS ! -name SHA256SUMS.asc -printf '%P\n' | sort |
  xargs -d '\n' sha256sum -- >SHA256SUMS)
say "SHA256SUMS: $(wc -l <"$out/SHA256SUMS") files"
if [ -n "$key" ]; then
  sign_detached "$key" "$out/SHA256SUMS" || fail "the new signature does not verify"
  say "SHA256SUMS.asc: signed by $key"
else
  say "UNSIGNED: BREVIO_SIGNING_KEY is not set, so SHA256SUMS has no signature"
fi
say "done: $out"
