#!/usr/bin/env bash
# The kept package files of a release that names them: published under
# buildroot/, each checked, and refused when one is missing or changed or
# when the tree holds another file of a name; then a rebuild takes them
# from there over HTTP, from a server on 127.0.0.1 that this test starts
# and stops, and matches.
#
#   kept_test.sh WORK RELEASE
#
# RELEASE is a release folder with its kept files, signed with
# BREVIO_SIGNING_KEY, whose secret part the caller's keyring holds.
test_name=kept
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
[ -n "${2:-}" ] || { echo "usage: kept_test.sh WORK RELEASE"; exit 2; }
caller_release "$2"
kept_release=$given_release
SIGNER=$(new_keyring signer "" "$key")
gpg --batch --export "$key" >"$work/signer.gpg"
kept_dir=$(dirname "$kept_release")/buildroot-packages
kept_list=$(echo "$kept_release"/brevio-*.buildroot)
publish() { # TREE RELEASE LOG
  GNUPGHOME=$SIGNER BREVIO_ARCHIVE_KEYS=$key BREVIO_SIGNING_KEY=$key "$repository" "$1" "$2" >"$3" 2>&1
}

# A tree that serves this version from the release without its kept files,
# whose SHA256SUMS is another: what a check of a served version reads is
# never replaced. Without it, the release with its kept files is published.
without_kept "$kept_release" "$work/plain/brevio-$version" "$SIGNER" "$key"
publish "$work/first" "$work/plain/brevio-$version" "$work/first.log" || { cat "$work/first.log"; fail "repository.sh failed"; }
cp -a "$work/first" "$work/kept-tree"
refused "another SHA256SUMS for a version the tree serves" "already holds another releases/$version/SHA256SUMS" "$work/kept-tree" \
  env GNUPGHOME="$SIGNER" BREVIO_ARCHIVE_KEYS="$key" BREVIO_SIGNING_KEY="$key" "$repository" "$work/kept-tree" "$kept_release"
rm -rf "$work/kept-tree/releases"
publish "$work/kept-tree" "$kept_release" "$work/kept.log" ||
  { cat "$work/kept.log"; fail "repository.sh could not publish a release with its kept files"; }
[ "$(find "$work/kept-tree/buildroot" -type f | wc -l)" -eq "$(wc -l <"$kept_list")" ] &&
  (cd "$work/kept-tree/buildroot" && awk '{ print $1 "  " $3 }' "$kept_list" | sha256sum --quiet --strict -c) ||
  fail "buildroot/ does not hold the files that $(basename "$kept_list") names, and only those"
whole "$work/kept-tree" "$work/signer.gpg" "$version"
say "repository.sh: buildroot/ holds the $(wc -l <"$kept_list") files that $(basename "$kept_list") names, with their sums"

first_kept=$(awk '$3 ~ /\.deb$/ { print $3; exit }' "$kept_list")
cp -al "$kept_dir" "$work/kept-missing"
rm "$work/kept-missing/$first_kept"
cp -al "$kept_dir" "$work/kept-changed"
cp --remove-destination "$kept_dir/$first_kept" "$work/kept-changed/$first_kept"
printf 'x' >>"$work/kept-changed/$first_kept"
cp -a "$work/first" "$work/kept-other"
mkdir "$work/kept-other/buildroot"
echo "another file" >"$work/kept-other/buildroot/$first_kept"
# The release's signer, pinned by the rebuild below; with that key (the
# caller's), kept files whose sums were written anew for a changed .deb.
kept_signer=$(GNUPGHOME=$SIGNER gpg --batch --status-fd 1 --verify "$kept_release/SHA256SUMS.asc" "$kept_release/SHA256SUMS" 2>/dev/null |
  awk '$2 == "VALIDSIG" { print $NF; exit }')
[ -n "$kept_signer" ] || fail "the release's SHA256SUMS.asc does not check"
echo "$kept_signer" >"$work/maintainers.txt"
forged=$(GNUPGHOME=$SIGNER "$top/packaging/release/rebuilders/forge_kept.sh" "$kept_dir" "$kept_release" "$kept_signer" \
  "$work/kept-forged" "$work/forged/$(basename "$kept_release")") || fail "forge_kept.sh failed"
read -r _ forged_index <<<"$forged"
while IFS='|' read -r what expected tree kept of; do
  refused "$what" "$expected" "$work/$tree" env GNUPGHOME="$SIGNER" BREVIO_BUILDROOT_PACKAGES="$kept" \
    "$repository" "$work/$tree" "${of:-$kept_release}"
done <<CASES
a release whose kept file is missing|the kept file $first_kept is not in $work/kept-missing|first|$work/kept-missing
a release whose kept file was changed|$work/kept-changed/$first_kept is not the file that $(basename "$kept_list") names|first|$work/kept-changed
another kept file of a name already published|already holds another buildroot/$first_kept|kept-other|$kept_dir
kept files whose sums were written anew for a changed .deb, signed again|$forged_index: .*InRelease, as Debian signed it, names no main/binary-amd64/Packages .*: its kept files are not Debian's own|first|$work/kept-forged|$work/forged/$(basename "$kept_release")
CASES
rm -rf "$work/kept-missing" "$work/kept-changed" "$work/kept-forged" "$work/forged"

start_server
serve "$work/kept-tree"
# Every file fetched: none from an earlier rebuild's downloads.
rm -rf "$top/build-roots/rebuild/buildroot-packages"
GNUPGHOME=$SIGNER "$top/packaging/release/rebuilders/rebuild.sh" --maintainers "$work/maintainers.txt" --packages "$url/buildroot" "$kept_release" >"$work/kept-rebuild.log" 2>&1 ||
  { cat "$work/kept-rebuild.log"; fail "the rebuild from $url/buildroot failed"; }
grep -q "^rebuild: kept files: $(wc -l <"$kept_list") fetched from $url/buildroot" "$work/kept-rebuild.log" &&
  grep -q '^rebuild: build root: \(laid\|reused\) .*, from the kept files$' "$work/kept-rebuild.log" &&
  grep -q "^rebuild: brevio-$version matches its rebuild" "$work/kept-rebuild.log" ||
  { cat "$work/kept-rebuild.log"; fail "the rebuild did not lay its roots from $url/buildroot and match"; }
say "rebuild.sh --packages $url/buildroot: the roots laid from the published kept files, and the release matches"
