#!/usr/bin/env bash
# The attack on a rebuild from kept files, made as a maintainer whose
# release machine was taken over could make it: one kept .deb of RELEASE
# changed by a file added, its new size and sums written into its kept
# Packages index, the release's .buildroot and SHA256SUMS, and SHA256SUMS
# signed again with the maintainers' key KEY. Every sum the maintainers
# wrote then agrees; only Debian's signature on the InRelease does not.
#
#   packaging/release/rebuilders/forge_kept.sh KEPT RELEASE KEY OUT-KEPT OUT-RELEASE
#   (prints the .deb and the Packages index it changed)
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shared/signing_key.sh"
. "$here/../shared/release_files.sh"
export LC_ALL=C
[ $# -eq 5 ] || { echo "usage: forge_kept.sh KEPT RELEASE KEY OUT-KEPT OUT-RELEASE" >&2; exit 2; }
kept=$1 release=$2 key=$3 out_kept=$4 out_release=$5
list=$(echo "$release"/brevio-*.buildroot)
[ -f "$list" ] || { echo "forge kept: $release has no .buildroot" >&2; exit 1; }
index=$(awk '$3 ~ /^bookworm_.*_Packages$/ { print $3; exit }' "$list")
# git's .deb if it is kept, else the first: one awk, so that no early
# stop in a pipeline can fail it and add a second name.
deb=$(awk '$3 ~ /\.deb$/ { if (first == "") first = $3; if ($3 ~ /^git_/) { print $3; found = 1; exit } }
  END { if (!found) print first }' "$list")
[ -n "$deb" ] || { echo "forge kept: $list names no .deb" >&2; exit 1; }
grep -q "/$deb\$" <(sed -n 's/^Filename: //p' "$kept/$index") || { echo "forge kept: $index does not name $deb" >&2; exit 1; }
rm -rf "$out_kept" "$out_release"
mkdir -p "$(dirname "$out_kept")" "$(dirname "$out_release")"
cp -al "$kept" "$out_kept" 2>/dev/null || cp -a "$kept" "$out_kept"
cp -a "$release" "$out_release"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -R "$kept/$deb" "$unpacked/deb"
mkdir -p "$unpacked/deb/usr/share/doc"
echo "planted" >"$unpacked/deb/usr/share/doc/planted"
rm -f "$out_kept/$deb"
dpkg-deb --root-owner-group -b "$unpacked/deb" "$out_kept/$deb" >/dev/null
sum() { sha256sum <"$1" | cut -d' ' -f1; }
md5=$(md5sum <"$out_kept/$deb" | cut -d' ' -f1)
awk -v f="$deb" -v size="$(stat -c %s "$out_kept/$deb")" -v sha="$(sum "$out_kept/$deb")" -v md5="$md5" '
  BEGIN { RS = ""; ORS = "\n\n"; FS = "\n" }
  { hit = 0; for (i = 1; i <= NF; i++) if ($i ~ /^Filename: / && substr($i, length($i) - length(f)) == "/" f) hit = 1
    if (hit) for (i = 1; i <= NF; i++) {
      if ($i ~ /^Size: /) $i = "Size: " size
      else if ($i ~ /^SHA256: /) $i = "SHA256: " sha
      else if ($i ~ /^MD5sum: /) $i = "MD5sum: " md5
    }
    $1 = $1; print }' OFS="\n" "$kept/$index" >"$unpacked/Packages"
rm -f "$out_kept/$index"
cp "$unpacked/Packages" "$out_kept/$index"
out_list=$out_release/$(basename "$list")
for f in "$deb" "$index"; do
  awk -v f="$f" -v sha="$(sum "$out_kept/$f")" -v size="$(stat -c %s "$out_kept/$f")" \
    '$3 == f { $1 = sha; $2 = size } { print }' "$out_list" >"$out_list.new"
  mv "$out_list.new" "$out_list"
done
write_sums "$out_release"
gpg --batch --yes --local-user "$key!" --armor --detach-sign -o "$out_release/SHA256SUMS.asc" "$out_release/SHA256SUMS"
echo "$deb $index"
