#!/usr/bin/env bash
# The README's rebuild lines on a brand-new minbase Debian 12: offline
# from the packages the release kept, which it must match, signing a
# statement with the second rebuilder's key into build-release/statements;
# a changed kept .deb, and kept files forged as a maintainer whose release
# machine was taken over could give them, named; with the network, the
# release with another amd64 .deb and x86_64 .rpm, and the release whose
# .buildinfo names a cmake that the archive no longer has, the last two
# with SHA256SUMS made and signed again with the same key. The swapped
# release stays in build-release/swapped for the gate check.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
. packaging/release/shared/signing_key.sh
resum() { # RELEASE
  write_sums "$1"
  gpg --batch --yes --local-user "$BREVIO_SIGNING_KEY!" --armor --detach-sign -o "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
}
swapped=build-release/swapped aged=build-release/aged
rm -rf "$swapped" "$aged"
cp -r "$release" "$swapped"
cp -r "$release" "$aged"
deb=$(cd "$swapped" && echo brevio_*_amd64.deb)
rm -rf build-release/swapped-deb
dpkg-deb -R "$swapped/$deb" build-release/swapped-deb
printf 'x' >>build-release/swapped-deb/usr/bin/brevio
dpkg-deb --root-owner-group -b build-release/swapped-deb "$swapped/$deb" >/dev/null
rm -rf build-release/swapped-deb
# The x86_64 .rpm too: the development build's, of the same name, signed
# with the same key. (Made under /tmp: CPack's RPM generator refuses a
# folder whose path holds a blank.)
rpm=$(cd "$swapped" && echo brevio-[0-9]*-1.x86_64.rpm)
swapped_rpm=$(mktemp -d /tmp/brevio-swapped-rpm.XXXXXX)
trap 'rm -rf "$swapped_rpm"' EXIT
(cd build && cpack -G RPM -B "$swapped_rpm") >/dev/null
cp "$swapped_rpm/$rpm" "$swapped/$rpm"
rm -rf "$swapped_rpm"
rpm_sign "$BREVIO_SIGNING_KEY" "$swapped/$rpm"
cmp -s <(tail -c +97 "$swapped/$rpm") <(tail -c +97 "$release/$rpm") && { echo "CI: the swapped .rpm is the release's"; exit 1; }
resum "$swapped"
sed -i 's/^ cmake (= [^)]*)/ cmake (= 3.0.0-1)/' "$aged"/brevio-*.buildinfo
grep -q '^ cmake (= 3.0.0-1),$' "$aged"/brevio-*.buildinfo || { echo "CI: no cmake in the .buildinfo"; exit 1; }
resum "$aged"
public_key="build-release/signing-key.asc"
gpg --batch --armor --export "$BREVIO_SIGNING_KEY" >"$public_key"
rebuilder_two_key="build-release/rebuilder-two.asc"
gpg --batch --armor --export-secret-keys "$rebuilder_two" >"$rebuilder_two_key"
statements="build-release/statements"
rm -rf "$statements"
mkdir -p "$statements"
# The kept files as a maintainer whose release machine was taken over could
# give them: a kept .deb changed, its sums written anew into the kept
# Packages index, the .buildroot and SHA256SUMS, signed again.
forged_kept=build-release/forged-packages forged=build-release/forged
rm -rf "$forged_kept" "$forged"
packaging/release/rebuilders/forge_kept.sh build-release/buildroot-packages "$release" "$BREVIO_SIGNING_KEY" "$forged_kept" "$forged" >/dev/null
.ci/fresh_machine.sh --rebuild "$release" build-release/buildroot-packages "$swapped" "$aged" "$public_key" \
  "$rebuilder_two_key" "$statements" "$forged_kept" "$forged" bookworm ||
  { echo "CI: the rebuild check failed"; exit 1; }
