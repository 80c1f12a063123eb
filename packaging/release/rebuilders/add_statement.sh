#!/usr/bin/env bash
# Adds a rebuilder's statement (rebuild.sh --sign) to a release folder, to
# be published with it: RELEASE/rebuilds/brevio-<version>.rebuilt.<FINGERPRINT>.asc,
# one file per rebuilder's key, a newer statement by the same key in
# place of the older. It refuses a statement that is not a good signature,
# now, by a key of the caller's keyring (import the rebuilder's key first)
# or that names other sums than the release's files give, and a release
# whose SHA256SUMS and signature do not check. It writes through a new
# file of its own in rebuilds/, and refuses a rebuilds/ that is not a
# folder of the release's own (a link would send the statement elsewhere).
#
#   packaging/release/rebuilders/add_statement.sh RELEASE STATEMENT
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shared/signing_key.sh"
. "$here/../shared/release_files.sh"
export LC_ALL=C
umask 022
say() { echo "add statement: $*"; }
fail() { echo "add statement: $*" >&2; exit 1; }
[ $# -eq 2 ] && [ -d "$1" ] && [ -f "$2" ] || fail "usage: add_statement.sh RELEASE-FOLDER STATEMENT"
release=$(cd "$1" && pwd) statement=$2
signer=$(release_signer "$release" 2>&1) || fail "$signer"
(cd "$release" && sha256sum --quiet --strict -c SHA256SUMS) || fail "a file does not match SHA256SUMS"
verdict=$(statement_verdict "$release" "$statement") || fail "refused $(shown "$statement"): $verdict"
key=${verdict%% *}
name=$(cd "$release" && echo brevio-*.buildinfo)
dest=$release/rebuilds/${name%.buildinfo}.rebuilt.$key.asc
if [ -L "$release/rebuilds" ] || { [ -e "$release/rebuilds" ] && [ ! -d "$release/rebuilds" ]; }; then
  fail "$(shown "$release/rebuilds") is not a folder but a link or a file: remove it"
fi
mkdir -p "$release/rebuilds"
new=$(mktemp "$release/rebuilds/.statement.XXXXXX")
trap 'rm -f "$new"' EXIT
cat -- "$statement" >"$new"
chmod 0644 "$new"
mv -T "$new" "$dest"
say "$(shown "$dest"): by $key (${verdict#* }); $(find "$release/rebuilds" -name '*.rebuilt.*.asc' | wc -l) statement(s) in $release/rebuilds"
