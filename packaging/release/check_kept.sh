#!/usr/bin/env bash
# Checks the package files that a release kept against the Debian
# archive's own signatures, as anyone can with debian-archive-keyring:
# every file that BUILDROOT (a release's brevio-<version>.buildroot) names
# is in KEPT with its size and SHA256; every kept InRelease is a good
# signature by a key of KEYRING; every kept Packages index has the size and
# SHA256 that its InRelease gives it; every kept .deb is in a kept Packages
# index with its size and SHA256.
#
#   packaging/release/check_kept.sh KEPT BUILDROOT [KEYRING]
#   (KEYRING: /usr/share/keyrings/debian-archive-keyring.gpg unless given)
set -euo pipefail
. "$(dirname "$0")/release_files.sh"
export LC_ALL=C
say() { echo "kept files: $*"; }
fail() { echo "kept files: $*" >&2; exit 1; }
[ $# -ge 2 ] && [ $# -le 3 ] || fail "usage: check_kept.sh KEPT BUILDROOT [KEYRING]"
kept=$1 buildroot=$2 keyring=${3:-/usr/share/keyrings/debian-archive-keyring.gpg}
[ -d "$kept" ] || fail "no folder $kept"
[ -f "$buildroot" ] || fail "no file $buildroot"
[ -f "$keyring" ] || fail "no keyring $keyring (apt-get install debian-archive-keyring)"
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

# Each InRelease's text as gpgv verified it: only that is read.
releases=$(awk '$3 ~ /_InRelease$/ { print $3 }' "$buildroot")
[ -n "$releases" ] || fail "$(basename "$buildroot") names no InRelease"
: >"$tmp/signed"
while IFS= read -r file; do
  status=$(gpgv --status-fd 1 --keyring "$keyring" --output "$tmp/$file" "$kept/$file" 2>/dev/null) ||
    fail "$file is not a good signature by a key of $keyring"
  signer=$(awk '$2 == "VALIDSIG" { print $NF; exit }' <<<"$status")
  # "PREFIX_" and the SHA256 lines: "SHA256 SIZE PATH".
  awk -v prefix="${file%InRelease}" '/^SHA256:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print prefix, $1, $2, $3 }' \
    "$tmp/$file" >>"$tmp/signed"
  say "$file: a good signature by $signer"
done <<<"$releases"

# The Packages indexes: PREFIX_COMPONENT_binary-ARCH_Packages is
# COMPONENT/binary-ARCH/Packages of the InRelease PREFIX_InRelease.
indexes=$(awk '$3 ~ /_Packages$/ { print $1, $2, $3 }' "$buildroot")
[ -n "$indexes" ] || fail "$(basename "$buildroot") names no Packages index"
while read -r sum size file; do
  prefix=$(cut -d_ -f1,2 <<<"$file")_
  path=${file#"$prefix"}
  path=${path%_Packages}
  path=${path/_binary-//binary-}/Packages
  awk -v p="$prefix" -v s="$sum" -v z="$size" -v f="$path" '$1 == p && $2 == s && $3 == z && $4 == f { found = 1 } END { exit !found }' "$tmp/signed" ||
    fail "$file: its InRelease names no $path of SHA256 $sum and $size bytes"
  say "$file: the $path that ${prefix}InRelease signs"
done <<<"$indexes"

# Every .deb, in one of the Packages indexes with its size and SHA256.
(cd "$kept" && cat -- $(awk '{ print $3 }' <<<"$indexes")) |
  awk 'BEGIN { RS = "" ; FS = "\n" } {
      file = sum = size = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Filename: /) { file = $i; sub(/.*\//, "", file) }
        else if ($i ~ /^SHA256: /) { sum = substr($i, 9) }
        else if ($i ~ /^Size: /) { size = substr($i, 7) }
      }
      print sum, size, file }' >"$tmp/listed"
awk '$3 ~ /\.deb$/ { print $1 "/" $2 "/" $3 }' "$buildroot" | sort -u >"$tmp/debs"
awk '{ print $1 "/" $2 "/" $3 }' "$tmp/listed" | sort -u >"$tmp/listed-keys"
unlisted=$(comm -23 "$tmp/debs" "$tmp/listed-keys" | cut -d/ -f3 | paste -sd' ')
[ -z "$unlisted" ] || fail "not in a kept Packages index with their size and SHA256: $unlisted"
say "all $(wc -l <"$tmp/debs") .deb files are in those indexes with their size and SHA256: each is Debian's own"
