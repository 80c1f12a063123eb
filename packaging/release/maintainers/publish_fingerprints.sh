#!/usr/bin/env bash
# Writes the whole fingerprints of the keys that users are to trust
# (BREVIO_ARCHIVE_KEYS, or BREVIO_SIGNING_KEY alone where that is unset),
# each with its first user id, into the README's
# "<!-- readme: key-fingerprint -->" block, in place of what the block
# held. That block is what users compare the downloaded key files with, and
# what rebuilders copy into their maintainers.txt. Each key must be one
# that users can be given (RSA of 2048 bits or more, neither expired nor
# revoked); nothing is changed otherwise.
#
#   packaging/release/maintainers/publish_fingerprints.sh [README]   (default: the checkout's README.md)
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shared/signing_key.sh"
fail() { echo "fingerprints: $*" >&2; exit 1; }
readme=${1:-$here/../../../README.md}
[ -f "$readme" ] || fail "no $readme"
mark="<!-- readme: key-fingerprint -->"
[ "$(grep -cxF -- "$mark" "$readme")" -eq 1 ] || fail "$readme has no single line $mark"
keys=${BREVIO_ARCHIVE_KEYS:-${BREVIO_SIGNING_KEY:-}}
[ -n "$keys" ] || fail "set BREVIO_ARCHIVE_KEYS (or BREVIO_SIGNING_KEY) to the keys' whole fingerprints (docs/releasing.md)"

lines=""
for k in $keys; do
  problem=$(archive_key_problem "$k")
  [ -z "$problem" ] || fail "$problem"
  # gpg's --with-colons escapes what a user id holds (a colon as \x3a).
  uid=$(gpg --batch --with-colons --list-keys "$k" | awk -F: '$1 == "uid" && $2 != "r" { print $10; exit }')
  lines+="    $(fingerprint_of "$k")${uid:+  $uid}"$'\n'
done

# The block is the indented lines right after the marker.
tmp=$(mktemp "$readme.XXXXXX")
trap 'rm -f "$tmp"' EXIT
# (The lines through the environment: awk -v would read their backslashes.)
fingerprint_lines=$lines awk -v mark="$mark" '
  $0 == mark { print; printf "%s", ENVIRON["fingerprint_lines"]; skip = 1; next }
  skip && /^    / { next }
  { skip = 0; print }' "$readme" >"$tmp"
chmod --reference="$readme" "$tmp"
mv "$tmp" "$readme"
printf 'fingerprints: %s now lists\n%s' "$readme" "$lines"
