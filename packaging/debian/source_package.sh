#!/usr/bin/env bash
# Makes the Debian source package of a release archive, format 3.0 (quilt):
# brevio_<version>.orig.tar.gz (the archive's own bytes),
# brevio_<version>-1.debian.tar.xz and brevio_<version>-1.dsc, in OUT;
# beside them brevio_<version>.orig.tar.gz.asc, where ARCHIVE.asc is.
#
#   source_package.sh ARCHIVE OUT [KEYFILE]
#
# debian/ is assembled from the archive's packaging/debian: the folder
# debian/ there, the copyright file the .deb ships, and a changelog written
# from CHANGELOG.md. With KEYFILE (the maintainers' armoured public keys,
# every one users trust), that goes into debian/upstream/signing-key.asc, so
# that uscan checks the archive's signature (ARCHIVE.asc) by any of them. The .dsc is left unsigned: the
# maintainer signs it outside the build root.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "source package: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
archive=$(realpath "$1") out=$(realpath "$2") keyfile=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C

name=$(basename "$archive" .tar.gz)
version=${name#brevio-}
revision=1
tar -xzf "$archive" -C "$tmp"
src=$tmp/$name
[ -d "$src/packaging/debian/debian" ] || { echo "source package: $archive has no packaging/debian/debian"; exit 1; }
orig=brevio_$version.orig.tar.gz
cp "$archive" "$tmp/$orig"
files=("$orig")
# dpkg-source lists the signature in the .dsc when it lies beside.
if [ -f "$archive.asc" ]; then
  cp "$archive.asc" "$tmp/$orig.asc"
  files+=("$orig.asc")
fi

debian=$src/debian
cp -r "$src/packaging/debian/debian" "$debian"
cp "$src/packaging/debian/copyright" "$debian/copyright"
maintainer=$(sed -n 's/^Maintainer: //p' "$debian/control")
cmake -DFORMAT=debian -DINPUT="$src/CHANGELOG.md" -DOUTPUT="$debian/changelog" -DPACKAGE=brevio \
  "-DMAINTAINER=$maintainer" -DREVISION=$revision -P "$src/packaging/changelog.cmake"
head=$(sed -n 1p "$debian/changelog")
[ "$head" = "brevio ($version-$revision) unstable; urgency=medium" ] ||
  { echo "source package: CHANGELOG.md's newest entry is not $version: $head"; exit 1; }
# lintian says initial-upload-closes-no-bugs of a changelog of one entry
# alone: on every later release the override would be unused, and said so.
if [ "$(grep -c '^brevio (' "$debian/changelog")" -gt 1 ]; then
  sed -i '/initial-upload-closes-no-bugs/d' "$debian/brevio.lintian-overrides"
  grep -q '^[^#]' "$debian/brevio.lintian-overrides" || rm "$debian/brevio.lintian-overrides"
fi
if [ -n "$keyfile" ]; then
  cp "$keyfile" "$debian/upstream/signing-key.asc"
else
  # Unsigned: there is no signature for uscan to check.
  sed -i "s/^opts=[^ ]* //" "$debian/watch"
fi

# dpkg-source takes the file times from the changelog's date, so the
# debian.tar.xz repeats byte for byte.
(cd "$tmp" && dpkg-source --build "$name") >"$tmp/dpkg-source.log" 2>&1 ||
  { cat "$tmp/dpkg-source.log"; exit 1; }
dsc=brevio_$version-$revision.dsc
files+=("brevio_$version-$revision.debian.tar.xz" "$dsc")
(cd "$tmp" && cp -- "${files[@]}" "$out/")
echo "$dsc"
