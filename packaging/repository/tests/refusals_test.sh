#!/usr/bin/env bash
# What the repository command refuses, changing nothing in the tree: a
# release that does not match its SHA256SUMS, one that holds another file
# under a name the tree already serves (summed and signed as a release
# is), every key that users cannot trust or that cannot sign, and a
# signing key that the newest keyring package lacks. It warns of a signing
# key that expires within 90 days; from a release made without the key it
# serves every .rpm signed.
#
#   refusals_test.sh WORK
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
use_releases
# A copy of RELEASE as a maintainer would have signed it, with FILE... of
# other folders in place of its own.
resigned_release() { # RELEASE OUT [FROM AS]...
  local out=$2
  rm -rf "$out"
  cp -a "$1" "$out"
  shift 2
  while [ $# -gt 0 ]; do cp "$1" "$out/$2"; shift 2; done
  resign_sums "$out" "$ROTATION" "$key_a"
}
cp -a "$release" "$work/changed-release"
printf 'x' >>"$work/changed-release/brevio_${version}_arm64.deb"
another_build "$release/brevio_${version}_amd64.deb" "$work/other_amd64.deb"
resigned_release "$release" "$work/other-deb-release" "$work/other_amd64.deb" "brevio_${version}_amd64.deb"
resigned_release "$release" "$work/other-rpm-release" \
  "$next_release/brevio-$next-1.x86_64.rpm" "brevio-$version-1.x86_64.rpm"
cp -a "$releases/repo2" "$work/served"
# Each case: what, what the command must say, the tree, the release.
while IFS='|' read -r what expected tree folder; do
  refused "$what" "$expected" "$work/$tree" env GNUPGHOME="$ROTATION" "$repository" "$work/$tree" "$work/$folder"
done <<CASES
a release that does not match its sums|brevio_${version}_arm64.deb: FAILED|refused|changed-release
another brevio_${version}_amd64.deb, summed and signed|already holds another brevio_${version}_amd64.deb|served|other-deb-release
another brevio-$version-1.x86_64.rpm, summed and signed|already holds another brevio-$version-1.x86_64.rpm|served|other-rpm-release
CASES

# The keys: each case names the keys users trust, the one that signs, and
# what the command must say; none publishes anything. Keys the repository
# must refuse, and one that expires soon, in a keyring of their own.
OTHERS=$(new_keyring others "$ROTATION" "$key_a")
ed_key=$(new_key "$OTHERS" edwards ed25519 never)
short_key=$(new_key "$OTHERS" short rsa1024 never)
expired_key=$(new_key "$OTHERS" expired rsa2048 1y --faked-system-time 20200101T000000)
soon_key=$(new_key "$OTHERS" soon rsa2048 30d)
expiry_day() { date -u -d "@$(GNUPGHOME=$OTHERS key_expiry "$1")" +%F; } # KEY
expired=$(expiry_day "$expired_key")
# Revoked with the certificate that gpg made with the key.
revoked_key=$(new_key "$OTHERS" revoked rsa2048 never)
sed 's/^:-----BEGIN/-----BEGIN/' "$OTHERS/openpgp-revocs.d/$revoked_key.rev" | GNUPGHOME=$OTHERS gpg --batch --import 2>/dev/null
absent_key=0123456789ABCDEF0123456789ABCDEF01234567
while IFS='|' read -r what keys signer expected; do
  refused "$what" "$expected" "$work/served" env GNUPGHOME="$OTHERS" BREVIO_ARCHIVE_KEYS="$keys" BREVIO_SIGNING_KEY="$signer" \
    "$repository" "$work/served" "$release"
done <<CASES
to work without a key|$key_a||never unsigned
an archive key named by less than its fingerprint|$key_a ${soon_key: -16}|$key_a|is not a key's whole fingerprint
an archive key not in the keyring|$key_a $absent_key|$key_a|key $absent_key is not in the keyring
an archive key that is not RSA|$key_a $ed_key|$key_a|key $ed_key is not RSA
an archive key of 1024 bits|$key_a $short_key|$key_a|key $short_key is RSA of 1024 bits
an expired archive key|$key_a $expired_key|$key_a|key $expired_key expired on $expired
a revoked archive key|$key_a $revoked_key|$key_a|key $revoked_key is revoked
a signing key that is not RSA|$ed_key|$ed_key|key $ed_key is not RSA
an expired signing key|$expired_key $key_a|$expired_key|key $expired_key expired on $expired
a signing key that is no archive key|$soon_key|$key_a|BREVIO_SIGNING_KEY $key_a is not one of BREVIO_ARCHIVE_KEYS
a signing key that the newest keyring package lacks|$key_a $soon_key|$soon_key|brevio-archive-keyring_${next}_all.deb holds .*, not the signing key $soon_key: users who upgrade to it would refuse what it signs
CASES

# A signing key that expires within 90 days still signs, with a warning
# that names the day, where no keyring package holds other keys: a tree
# of a release without them.
keyless=$work/keyless-release
cp -a "$release" "$keyless"
rm "$keyless"/brevio-archive-keyring_*.deb "$keyless"/brevio-release-*.rpm
resign_sums "$keyless" "$ROTATION" "$key_a"
out=$(GNUPGHOME=$OTHERS BREVIO_ARCHIVE_KEYS="$key_a $soon_key" BREVIO_SIGNING_KEY=$soon_key "$repository" "$work/soon" "$keyless" 2>&1) ||
  fail "repository.sh refused a signing key that expires in 30 days: $out"
soon=$(expiry_day "$soon_key")
grep -q "warning: the signing key $soon_key expires on $soon" <<<"$out" || fail "no warning of the key's expiry on $soon: $out"
say "repository.sh signs with a key that expires within 90 days, warning of $soon"

# A release made without the key: no SHA256SUMS.asc, no signature on any
# .rpm. The repository serves every .rpm signed all the same.
unsigned=$work/unsigned-release
cp -a "$release" "$unsigned"
rm "$unsigned"/*.asc
rpmsign --delsign "$unsigned"/*.rpm >/dev/null 2>&1
write_sums "$unsigned"
GNUPGHOME=$ROTATION gpg --batch --armor --export "$key_a" >"$work/key-a.asc"
for f in "$unsigned"/*.rpm; do ! rpm_signed_by "$work/key-a.asc" "$f" || fail "$(basename "$f") is still signed"; done
GNUPGHOME=$ROTATION "$repository" "$work/repo-unsigned" "$unsigned" >"$work/repo-unsigned.log" 2>&1 ||
  { cat "$work/repo-unsigned.log"; fail "repository.sh refused an unsigned release"; }
served=0
while IFS= read -r f; do
  rpm_signed_by "$work/key-a.asc" "$f" || fail "the repository serves ${f#"$work/"} unsigned: $(rpm -K "$f" 2>&1)"
  served=$((served + 1))
done < <(find "$work/repo-unsigned/rpm" -type f -name 'brevio-[0-9]*.rpm')
[ "$served" -eq "${#release_targets[@]}" ] || fail "the repository of the unsigned release serves $served .rpm files"
say "an unsigned release: all $served .rpm files served signed by $key_a (rpm -K with that key alone)"
