#!/usr/bin/env bash
# Checks the package files that a release kept against the Debian
# archive's own signatures, as anyone can with debian-archive-keyring:
# every file that BUILDROOT (a release's brevio-<version>.buildroot) names
# is in KEPT with its size and SHA256; then the chain from Debian's
# signature to every .deb, as rebuild.sh --packages checks it before it
# lays anything (kept_chain in release_files.sh): each kept InRelease a
# good signature by Debian's archive keys, of the suite and the date its
# name gives; each kept Packages index the size and SHA256 that its
# InRelease gives; each kept .deb in such an index with its size and
# SHA256.
#
#   packaging/release/rebuilders/check_kept.sh KEPT BUILDROOT [KEYRING...]
#   (KEYRING: debian-archive-keyring.gpg and debian-archive-removed-keys.gpg
#   unless given, or BREVIO_DEBIAN_KEYRINGS)
set -euo pipefail
. "$(dirname "$0")/../shared/release_files.sh"
export LC_ALL=C
fail() { echo "kept files: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: check_kept.sh KEPT BUILDROOT [KEYRING...]"
kept=$1 buildroot=$2
shift 2
[ -d "$kept" ] || fail "no folder $(shown "$kept")"
[ -f "$buildroot" ] || fail "no file $(shown "$buildroot")"
if [ $# -gt 0 ]; then keyrings=$(printf '%s\n' "$@"); else keyrings=$(debian_keyrings 2>&1) || fail "$keyrings"; fi
command -v gpgv >/dev/null || fail "needs gpgv"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

buildroot_lines_ok "$buildroot" ||
  fail "$(basename "$buildroot") has a line that is not SHA256 SIZE NAME"
while read -r sum size file; do
  [ -f "$kept/$file" ] || fail "$file is missing from $kept"
  kept_file_is "$kept/$file" "$sum" "$size" ||
    fail "$file in $kept is not the file that $(basename "$buildroot") names"
done <"$buildroot"
status=0
kept_chain "$kept" "$buildroot" "$keyrings" "$tmp/checked" >"$tmp/said" 2>"$tmp/why" || status=$?
sed 's/^/kept files: /' "$tmp/said"
[ $status -eq 0 ] || fail "$(cat "$tmp/why")"
