#!/usr/bin/env bash
# Builds the Arch package with makepkg from the release archive, as Arch's
# build would: the PKGBUILD beside this file with the archive's checksum
# filled in, the archive where makepkg looks for its source, Arch's build
# flags (makepkg.conf), an unprivileged user, and the dependency checks off
# (there is no pacman database here). Then checks what namcap would: the
# files and .PKGINFO (depend = glibc), nothing under /usr/local, no empty
# directory, the manual page gzipped, and the shipped binary as every
# package's check asks (packaging/shipped_binary_check.sh).
#
#   package_test.sh BUILD MACHINE READELF COMPILER [RELEASE]   (run natively on x86_64)
#
# With RELEASE, a release folder, it builds that release's aur/PKGBUILD as
# a packager takes it, with the archive beside it, and with its signature
# where the recipe names one: makepkg checks it against validpgpkeys, the
# signer's public key (from the caller's keyring) in the builder's.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
build=$(cd "$1" && pwd) machine=$2 readelf=$3 compiler=$4 release=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "arch package test: $*"; exit 1; }

work=$tmp/work
mkdir -p "$work"
keys=""
if [ -z "$release" ]; then
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\([^"]*\)")$/\1/p' "$build/CPackConfig.cmake")
  recipe=$here/PKGBUILD
  cmake --build "$build" --target dist >/dev/null
  archive=brevio-$version.tar.gz
  cp "$build/$archive" "$work/"
  sum=$(sha256sum "$work/$archive" | cut -d' ' -f1)
  sed "s/^sha256sums=('0\{64\}')$/sha256sums=('$sum')/" "$recipe" >"$work/PKGBUILD"
  grep -q "$sum" "$work/PKGBUILD" || fail "the PKGBUILD has no placeholder checksum to fill in"
else
  release=$(cd "$release" && pwd)
  archive=$(cd "$release" && ls brevio-*.tar.gz)
  version=${archive#brevio-}
  version=${version%.tar.gz}
  recipe=$release/aur/PKGBUILD
  cp "$recipe" "$release/$archive" "$work/"
  keys=$(sed -n "s/^validpgpkeys=('\([0-9A-F]*\)')$/\1/p" "$recipe")
  if [ -n "$keys" ]; then
    cp "$release/$archive.asc" "$work/"
    mkdir -m 700 "$work/.gnupg"
    gpg --batch --export "$keys" | GNUPGHOME=$work/.gnupg gpg --batch --quiet --import 2>/dev/null
  fi
fi
grep -qx "pkgver=$version" "$recipe" || fail "the PKGBUILD's pkgver is not $version"
summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\([^"]*\)")$/\1/p' "$build/CPackConfig.cmake")
grep -qixF "pkgdesc=\"$summary\"" "$recipe" || fail "the PKGBUILD's pkgdesc is not the summary '$summary'"
cat /etc/makepkg.conf "$here/makepkg.conf" >"$work/makepkg.conf"

# makepkg refuses to run as root: as root, it runs as nobody.
as_builder=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$tmp"
  chown -R nobody:nogroup "$work"
  as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  "${as_builder[@]}" test -w "$work" ||
    fail "nobody cannot reach $work: a directory above it is closed to other users; point TMPDIR at one they may enter"
fi
(cd "$work" && "${as_builder[@]}" env HOME="$work" GNUPGHOME="$work/.gnupg" MAKEPKG_CONF="$work/makepkg.conf" \
  PATH="$PATH" makepkg --nodeps --nocheck --noconfirm --noprogressbar) >"$tmp/makepkg.log" 2>&1 ||
  { cat "$tmp/makepkg.log"; fail "makepkg failed"; }
if [ -n "$keys" ]; then
  grep -q "$archive \.\.\. Passed" "$tmp/makepkg.log" || { cat "$tmp/makepkg.log"; fail "makepkg checked no signature"; }
fi
pkg=$work/brevio-$version-1-x86_64.pkg.tar.zst
[ -f "$pkg" ] || fail "no $(basename "$pkg"); made: $(ls "$work")"

root=$tmp/root
mkdir -p "$root"
bsdtar -xf "$pkg" -C "$root"
info=$root/.PKGINFO
for line in "pkgname = brevio" "pkgver = $version-1" "arch = x86_64" "license = MIT" "depend = glibc" \
    "url = https://brevio.example/"; do
  grep -qxF "$line" "$info" || fail ".PKGINFO lacks '$line'"
done
[ "$(grep -c '^depend = ' "$info")" -eq 1 ] || fail "depends on more than glibc: $(grep '^depend = ' "$info")"

files=$(cd "$root" && find . -path './.*' -prune -o -type f -print | sort | tr '\n' ' ')
want="./usr/bin/brevio ./usr/share/doc/brevio/CHANGELOG.md ./usr/share/licenses/brevio/LICENSE ./usr/share/man/man1/brevio.1.gz "
[ "$files" = "$want" ] || fail "files are: $files"
[ ! -e "$root/usr/local" ] || fail "files under /usr/local"
empty=$(cd "$root" && find . -mindepth 1 -type d -empty)
[ -z "$empty" ] || fail "empty directories: $empty"
gzip -t "$root/usr/share/man/man1/brevio.1.gz" || fail "the manual page is not gzipped"

"$top/packaging/shipped_binary_check.sh" "$root/usr/bin/brevio" "$machine" "$readelf" "$compiler" OFF ||
  fail "the shipped binary is not as it should be"
echo "arch package test: $(basename "$pkg") good${keys:+, the signature by $keys checked}"
