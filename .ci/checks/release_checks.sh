#!/usr/bin/env bash
# The release's checks (sums, signatures, symbol ceiling, packages,
# recipes, the same bytes on Debian 11's C library) and the release
# tools' refusals; and the check where the keyring lacks the signer's
# public key, which must say so in words and name the guide's step.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
packaging/release/maintainers/check.sh "$release" build/brevio
packaging/release/rebuilders/release_tools_test.sh "$release"
empty_keyring=$(mktemp -d)
status=0
out=$(GNUPGHOME=$empty_keyring packaging/release/maintainers/check.sh "$release" build/brevio 2>&1) || status=$?
stop_gpg_agents "$empty_keyring"
rm -rf "$empty_keyring"
[ "$status" -ne 0 ] || { printf '%s\n' "$out"; echo "CI: the release check passed without the signer's key"; exit 1; }
grep -q "^release check: SHA256SUMS.asc is signed by key [0-9A-F]*, which is not in your keyring: import the signer's public key" <<<"$out" &&
  [ "$(tail -n 1 <<<"$out")" = "release check: the release is not fit to upload (docs/releasing.md, step 4)" ] &&
  ! grep -q 'line [0-9]' <<<"$out" ||
  { printf '%s\n' "$out"; echo "CI: without the signer's key, the release check did not say so in words"; exit 1; }
echo "CI: without the signer's key, the release check says: $(grep 'not in your keyring' <<<"$out")"
