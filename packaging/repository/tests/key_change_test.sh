#!/usr/bin/env bash
# The key change as uscan and makepkg meet it, with the releases
# (releases.sh) served in folders of their own (releases/<version>/) from
# a server on 127.0.0.1 that this test starts and stops: the third
# release's archive, signed by the second key alone, passes with the
# second release's debian/ (its debian/watch and upstream/signing-key.asc)
# and with its PKGBUILD's validpgpkeys, the version and checksum raised as
# a packager raises them; the first release's, which know the first key
# alone, refuse it.
#
#   key_change_test.sh WORK
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
for tool in uscan makepkg dpkg-source; do command -v "$tool" >/dev/null || fail "needs $tool (devscripts, makepkg, dpkg-dev)"; done
use_releases
start_server
mkdir -p "$work/serve/releases"
ln -sfn "$third_release" "$work/serve/releases/$third"
third_sum=$(sha256sum "$third_release/brevio-$third.tar.gz" | cut -d' ' -f1)
keychange=$work/keychange
# makepkg's keyring, in the short folder: gpg's daemons put their sockets there.
keychange_keys=$short/keychange-gnupg
mkdir -p "$keychange"
mkdir -m 0700 "$keychange_keys"
GNUPGHOME=$ROTATION gpg --batch --export "$key_a" "$key_b" >"$keychange/keys.gpg"
GNUPGHOME=$keychange_keys gpg --batch --quiet --import "$keychange/keys.gpg" 2>/dev/null
while IFS='|' read -r which from expected; do
  from_version=$(basename "$from")
  from_version=${from_version#brevio-}
  src=$keychange/$which-source out=$keychange/$which-out
  dpkg-source --no-check -x "$from/brevio_$from_version-1.dsc" "$src" >/dev/null
  sed -i "s|https://brevio.example/|http://127.0.0.1:$port/|" "$src/debian/watch"
  mkdir -p "$out"
  status=0
  (cd "$src" && uscan --destdir "$out" --verbose) >"$keychange/$which-uscan.log" 2>&1 || status=$?
  grep -q "^Newest version of brevio on remote site is $third," "$keychange/$which-uscan.log" ||
    { cat "$keychange/$which-uscan.log"; fail "uscan with the $which release's debian/ did not find $third in releases/$third/"; }
  # makepkg, which will not run as root, as nobody in a namespace of its own.
  pkg=$keychange/$which-aur
  mkdir -p "$pkg"
  sed -e "s|^pkgver=.*|pkgver=$third|" -e "s|^sha256sums=('[0-9a-f]*'|sha256sums=('$third_sum'|" \
    -e "s|https://brevio.example/|http://127.0.0.1:$port/|" "$from/aur/PKGBUILD" >"$pkg/PKGBUILD"
  chmod -R a+rwX "$keychange"
  makepkg_status=0
  (cd "$pkg" && unshare --user --map-user=65534 --map-group=65534 env -i PATH=/usr/bin:/bin HOME="$keychange" \
    GNUPGHOME="$keychange_keys" LC_ALL=C makepkg --verifysource) >"$keychange/$which-makepkg.log" 2>&1 || makepkg_status=$?
  grep -q "brevio-$third.tar.gz ... Passed" "$keychange/$which-makepkg.log" ||
    { cat "$keychange/$which-makepkg.log"; fail "makepkg with the $which release's PKGBUILD did not check the archive's sum"; }
  case $expected in
    accept)
      [ $status -eq 0 ] && [ -f "$out/brevio_$third.orig.tar.gz" ] ||
        { cat "$keychange/$which-uscan.log"; fail "uscan with the $which release's debian/ refused $third, signed by the second key"; }
      [ $makepkg_status -eq 0 ] ||
        { cat "$keychange/$which-makepkg.log"; fail "makepkg with the $which release's validpgpkeys refused $third"; } ;;
    refuse)
      [ $status -ne 0 ] && [ ! -e "$out/brevio_$third.orig.tar.gz" ] ||
        { cat "$keychange/$which-uscan.log"; fail "uscan with the $which release's debian/ took $third, which a key it lacks signed"; }
      [ $makepkg_status -ne 0 ] && grep -q 'unknown public key\|is not trusted\|FAILED' "$keychange/$which-makepkg.log" ||
        { cat "$keychange/$which-makepkg.log"; fail "makepkg with the $which release's validpgpkeys took $third"; } ;;
  esac
  say "key change: uscan and makepkg with the $which release's files $expected brevio-$third, signed by the second key alone"
done <<CASES
first|$release|refuse
second|$next_release|accept
CASES
