#!/usr/bin/env bash
# Fills in the Arch and Termux recipes of a release archive, as a packager
# copies them: OUT/aur/PKGBUILD with its .SRCINFO, and OUT/termux/build.sh,
# each with the archive's version and checksum. With KEYS (whole
# fingerprints) the AUR recipe also fetches the archive's signature,
# ARCHIVE.asc, and names the keys in validpgpkeys: a signature by any of
# them passes.
#
#   fill_recipes.sh ARCHIVE OUT [KEY...]
#
# The recipes come from the archive's own packaging/arch and packaging/termux.
# .SRCINFO is what `makepkg --printsrcinfo` writes; makepkg will not run as
# root, so as root it runs as nobody, in a user namespace of its own (the
# build root maps no other user to run it as).
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "recipes: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
archive=$(realpath "$1") out=$(realpath "$2") key="${*:3}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C

name=$(basename "$archive" .tar.gz)
version=${name#brevio-}
sum=$(sha256sum "$archive" | cut -d' ' -f1)
tar -xzf "$archive" -C "$tmp" "$name/packaging/arch/PKGBUILD" "$name/packaging/termux/build.sh"
recipes=$tmp/$name/packaging

# The comment on filling the checksum in by hand goes: here it is filled in.
mkdir -p "$out/aur" "$out/termux"
awk -v version="$version" -v sum="$sum" -v key="$key" '
  /^pkgver=/ { print "pkgver=" version; next }
  /^source=\(/ && key != "" { sub(/\.tar\.gz"\)$/, ".tar.gz\"{,.asc})") }
  /^# The release archive.s checksum/ { skipping = 1; next }
  skipping && /^#/ { next }
  /^sha256sums=/ {
    skipping = 0
    if (key != "") {
      print "sha256sums=(\x27" sum "\x27"
      print "            \x27SKIP\x27)"
      print "# brevio maintainers, who sign the release archives"
      n = split(toupper(key), keys, " ")
      line = "validpgpkeys=("
      for (i = 1; i <= n; i++) line = line (i > 1 ? "\n              " : "") "\x27" keys[i] "\x27"
      print line ")"
    } else print "sha256sums=(\x27" sum "\x27)"
    next
  }
  { print }' "$recipes/arch/PKGBUILD" >"$out/aur/PKGBUILD"
grep -q "$sum" "$out/aur/PKGBUILD" || { echo "recipes: the PKGBUILD has no sha256sums line"; exit 1; }

awk -v version="$version" -v sum="$sum" '
  /^TERMUX_PKG_VERSION=/ { print "TERMUX_PKG_VERSION=\"" version "\""; next }
  /^# The release archive.s checksum/ { skipping = 1; next }
  skipping && /^#/ { next }
  /^TERMUX_PKG_SHA256=/ { skipping = 0; print "TERMUX_PKG_SHA256=\"" sum "\""; next }
  { print }' "$recipes/termux/build.sh" >"$out/termux/build.sh"
grep -q "$sum" "$out/termux/build.sh" || { echo "recipes: build.sh has no TERMUX_PKG_SHA256 line"; exit 1; }

as_builder=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$tmp"
  as_builder=(unshare --user --map-user=65534 --map-group=65534)
fi
mkdir -p "$tmp/aur"
cp "$out/aur/PKGBUILD" "$tmp/aur/"
chmod -R a+rwX "$tmp/aur"
(cd "$tmp/aur" && "${as_builder[@]}" env -i PATH="$PATH" HOME="$tmp/aur" BUILDDIR="$tmp/aur" LC_ALL=C \
  makepkg --printsrcinfo) >"$out/aur/.SRCINFO"
grep -qxF "	sha256sums = $sum" "$out/aur/.SRCINFO" || { echo "recipes: .SRCINFO lacks the checksum"; exit 1; }
echo "aur/PKGBUILD, aur/.SRCINFO and termux/build.sh for $version"
