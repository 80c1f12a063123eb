#!/usr/bin/env bash
# publish_fingerprints.sh on a copy of the README, with throwaway keys: the
# block lists each key users are to trust, whole, and only those (a second
# run replaces the list, the rest of the page unchanged); a key that users
# cannot be given, or none at all, is refused and changes nothing.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../gpg_agents.sh"
tmp=$(mktemp -d)
export GNUPGHOME=$tmp/gnupg
trap 'stop_gpg_agents "$GNUPGHOME"; rm -rf "$tmp"' EXIT
fail() { echo "fingerprints test: $*"; exit 1; }
mkdir -m 0700 "$GNUPGHOME"
for who in one two; do
  gpg --batch --passphrase '' --quick-gen-key "maintainer $who <$who@brevio.example>" rsa2048 sign 1d 2>/dev/null
done
gpg --batch --passphrase '' --quick-gen-key "short <ed@brevio.example>" ed25519 sign 1d 2>/dev/null
fpr() { gpg --batch --with-colons --list-keys "<$1@brevio.example>" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'; }
one=$(fpr one) two=$(fpr two) ed=$(fpr ed)
readme=$tmp/README.md
cp "$here/../../../README.md" "$readme"
# The block as the README's readers take it (readme_marker.sh), and the
# page around it.
block() { "$here/../../../tests/readme_marker.sh" --block key-fingerprint "$tmp"; }
rest() { awk '$0 == "<!-- readme: key-fingerprint -->" { on = 1; print; next } on && /^    / { next } { on = 0; print }' "$readme"; }
page=$(rest)

BREVIO_ARCHIVE_KEYS="$one $two" "$here/publish_fingerprints.sh" "$readme" >/dev/null
[ "$(block)" = "$(printf '%s  maintainer one <one@brevio.example>\n%s  maintainer two <two@brevio.example>' "$one" "$two")" ] ||
  fail "two keys: the block reads: $(block)"
[ "$(rest)" = "$page" ] || fail "the rest of the page changed: $(diff <(echo "$page") <(rest))"
BREVIO_ARCHIVE_KEYS="" BREVIO_SIGNING_KEY=$two "$here/publish_fingerprints.sh" "$readme" >/dev/null
[ "$(block)" = "$two  maintainer two <two@brevio.example>" ] || fail "the signing key alone: the block reads: $(block)"

while IFS='|' read -r what keys expected; do
  before=$(sha256sum <"$readme")
  out=$(BREVIO_ARCHIVE_KEYS=$keys BREVIO_SIGNING_KEY="" "$here/publish_fingerprints.sh" "$readme" 2>&1) &&
    fail "took $what: $out"
  grep -qF -- "$expected" <<<"$out" || fail "refused $what in other words: $out"
  [ "$(sha256sum <"$readme")" = "$before" ] || fail "changed the README when it refused $what"
done <<CASES
an EdDSA key beside an RSA one|$one $ed|key $ed is not RSA
a key not in the keyring|$one 0123456789ABCDEF0123456789ABCDEF01234567|is not in the keyring
no key at all||set BREVIO_ARCHIVE_KEYS
CASES
echo "fingerprints test: the block lists the keys given, whole, and refuses what users cannot be given"
