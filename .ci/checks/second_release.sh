#!/usr/bin/env bash
# A maintainer's second release, by the lines of docs/releasing.md: the
# notes under "## Unreleased", the new version (new-version), the README's
# tests, the keys' fingerprints in the README (publish-fingerprints) and
# the commit, the release (release), its check (release-check),
# the upload of the release folder to the site, and the publication
# beside the first release (repository). Debian's tools' step
# runs in the debian_tools check, on both releases.
# It runs in a clone of the checkout whose build-release/ holds what a
# maintainer's holds after the first release: that release, its kept
# package files and the repository tree. The build roots are laid again,
# as after the guide's clean-up step. The release it made is written to
# second_release.env; "remove" removes it.
#
#   .ci/checks/second_release.sh [remove]
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
second=$work/second
if [ "${1:-}" = remove ]; then
  rm -rf --one-file-system "$second" "$work/second_release.env"
  exit 0
fi
rm -rf --one-file-system "$second" "$work/second_release.env"
mkdir -p "$second/site/releases"
clone=$second/brevio
git clone --quiet --no-hardlinks . "$clone"
git -C "$clone" checkout --quiet "$(git rev-parse HEAD)"
mkdir "$clone/build-release"
cp -al build-release/buildroot-packages "$clone/build-release/"
cp -a "$release" build-release/repo "$clone/build-release/"
first=$(basename "$release")
first=${first#brevio-}
cd "$clone"
step() { echo "CI: second release: $*"; }
failed() { echo "CI: second release: $*"; exit 1; }

# 1. The notes: one more item under "## Unreleased", made if missing.
awk -v item="- Second release of CI." '
  !done && /^## / {
    done = 1
    if ($0 == "## Unreleased") { print; print ""; print item; next }
    print "## Unreleased"; print ""; print item; print ""
  }
  { print }' CHANGELOG.md >CHANGELOG.new && mv CHANGELOG.new CHANGELOG.md
# 2. The version, the tests, the commit.
new_version_line=$(tests/readme_marker.sh new-version)
version=${new_version_line##* }
[ "$version" != "$first" ] || failed "the guide's new version is the first release's, $first"
$new_version_line || failed "step 2, new_version.sh $version, failed"
test_line=$(tests/readme_marker.sh test)
eval "$test_line" >"$second/tests.log" 2>&1 || { tail -n 60 "$second/tests.log"; failed "step 2, the tests, failed on $version"; }
# The keys' fingerprints in the README (the guide's first section), which
# this release publishes.
fingerprints_line=$(tests/readme_marker.sh publish-fingerprints)
$fingerprints_line >/dev/null || failed "publish_fingerprints.sh failed"
tests/readme_marker.sh --block key-fingerprint | grep -q "^$BREVIO_SIGNING_KEY " ||
  failed "the README's key block does not list $BREVIO_SIGNING_KEY: $(tests/readme_marker.sh --block key-fingerprint)"
git -c user.name="CI maintainer" -c user.email=ci@brevio.example commit --quiet -am "Version $version"
step "$version written, tested and committed, with the keys' fingerprints in the README"
# 3. The release.
release_line=$(tests/readme_marker.sh release)
$release_line >"$second/release.log" 2>&1 || { cat "$second/release.log"; failed "step 3, the release of $version, failed"; }
! grep -qi 'failed' "$second/release.log" || { cat "$second/release.log"; failed "step 3 passed and printed \"failed\""; }
grep -q '"## Unreleased"' "$second/release.log" && failed "step 3: the release says notes are left under ## Unreleased"
made=build-release/brevio-$version
[ -f "$made/SHA256SUMS.asc" ] || failed "step 3 made no $made/SHA256SUMS.asc"
step "$made made"
# The changelogs the packages carry hold both versions' entries.
zcat_entries=$(dpkg-deb --fsys-tarfile "$made/brevio_${version}_amd64.deb" | tar -xO ./usr/share/doc/brevio/changelog.gz | gzip -dc |
  sed -n 's/^brevio (\([^)]*\)).*/\1/p' | paste -sd' ')
[ "$zcat_entries" = "$version $first" ] || failed "the .deb's changelog has the entries $zcat_entries, not $version $first"
# 4. Its check.
check_line=$(tests/readme_marker.sh release-check)
$check_line >"$second/check.log" 2>&1 || { cat "$second/check.log"; failed "step 4, the release check of $version, failed"; }
step "$made passes the release check"
# 7. The upload, to a folder in place of HOST:/srv/brevio.
while IFS= read -r line; do
  [[ $line == rsync* ]] || continue
  line=${line//HOST:\/srv\/brevio/$second/site}
  eval "$line" || failed "step 7: $line failed"
done < <(sed -n '/^## 7\./,/^## 8\./p' docs/releasing.md | sed -n 's/^    //p')
(cd "$second/site/releases/$version" && sha256sum --quiet --strict -c SHA256SUMS) ||
  failed "step 7: the uploaded releases/$version/ does not hold what its SHA256SUMS lists"
step "uploaded to the site's releases/$version/"
# The publication, beside the first release.
repository_line=$(tests/readme_marker.sh repository)
repository_line=${repository_line//brevio-$first/brevio-$version}
$repository_line >"$second/publication.log" 2>&1 || { cat "$second/publication.log"; failed "the publication of $version failed"; }
for v in "$first" "$version"; do
  [ -f "build-release/repo/releases/$v/SHA256SUMS.asc" ] || failed "the repository has no releases/$v/ after the publication"
  [ -n "$(find build-release/repo/deb/pool -name "brevio_${v}_amd64.deb")" ] || failed "the repository's pool lacks brevio $v"
done
step "published beside $first"
printf 'second_release=%q\n' "$clone/$made" >"$work/second_release.env"
