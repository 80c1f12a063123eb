#!/usr/bin/env bash
# The releases and publications that the repository's tests meet, made
# once, in WORK/releases:
#   - the second key, beside the first (the caller's, which signed
#     RELEASE), in a keyring of their own (gnupg-rotation);
#   - the second and third releases, the version raised with a changelog
#     entry each, made in scratch clones: the second signed by the first
#     key, with both as archive keys; the third by the second alone, and
#     made for another URL (a move of the repository);
#   - the three releases without their kept package files (plain/);
#   - three publications into one tree, each kept as a copy: the first key
#     alone (repo1); the second key added, the first signing (repo2); the
#     second key alone (repo3).
# The releases name $repo_url, a server on 127.0.0.1:8080 in the network
# namespace of the test that reads brevio.repo (rpm_test.sh).
#
#   releases.sh WORK RELEASE
#
# RELEASE is a release folder signed with BREVIO_SIGNING_KEY, whose secret
# part the caller's keyring holds; release.sh's build root and C libraries
# in build-release/ are reused for the other releases.
test_name=releases
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
[ -n "${2:-}" ] || { echo "usage: releases.sh WORK RELEASE"; exit 2; }
caller_release "$2"
first_release=$given_release
key_a=$key
next=${version%.*}.$((${version##*.} + 1))
third=${version%.*}.$((${version##*.} + 2))
repo_url=http://127.0.0.1:8080/repo
moved_url=http://127.0.0.1:8080/moved/repo

ROTATION=$(new_keyring rotation "" "$key_a")
key_b=$(new_key "$ROTATION" second rsa3072 never)
say "keys: the first $key_a, the second $key_b"

new_version_line=$("$top/tests/readme_marker.sh" new-version "$top") || fail "no new-version line"
make_release() { # VERSION KEYRING KEY ARCHIVE-KEYS URL
  local v=$1 clone=$work/release-$1
  rm -rf "$clone"
  git clone --quiet --no-hardlinks "$top" "$clone"
  git -C "$clone" checkout --quiet "$(git -C "$top" rev-parse HEAD)"
  # The version raised as the maintainers raise it: notes under
  # "## Unreleased" (in place of the checkout's own, if it has any), then
  # the README's new-version line.
  awk '/^## / { notes = ($0 == "## Unreleased") } notes { next }
    !done && /^## / { print "## Unreleased"; print ""; print "- A release to test upgrades through the repositories."; print ""; done = 1 }
    { print }' "$top/CHANGELOG.md" >"$clone/CHANGELOG.md"
  (cd "$clone" && ${new_version_line% *} "$v") || return 1
  git -C "$clone" -c user.name="brevio CI" -c user.email=ci@brevio.example commit --quiet -am "Version $v"
  mkdir -p "$clone/build-release" "$clone/build-roots"
  cp -al "$top/build-roots/"{root-bookworm,sysroot-bullseye}{,.packages,.buildroot} "$clone/build-roots/"
  cp -al "$top/build-release/buildroot-packages" "$clone/build-release/"
  GNUPGHOME=$2 BREVIO_SIGNING_KEY=$3 BREVIO_ARCHIVE_KEYS=$4 BREVIO_REPO_URL=$5 "$clone/packaging/release/maintainers/release.sh"
}
# The second is made while the second key is brought in: both are archive
# keys, which its source package and recipe accept.
make_release "$next" "$ROTATION" "$key_a" "$key_a $key_b" "$repo_url" >"$work/release-$next.log" 2>&1 &
next_pid=$!
make_release "$third" "$ROTATION" "$key_b" "$key_b" "$moved_url" >"$work/release-$third.log" 2>&1 &
third_pid=$!
wait "$next_pid" || { cat "$work/release-$next.log"; fail "the release of $next failed"; }
wait "$third_pid" || { cat "$work/release-$third.log"; fail "the release of $third failed"; }
say "releases: brevio-$next signed by the first key, brevio-$third by the second, for $moved_url"

without_kept "$first_release" "$work/plain/brevio-$version" "$ROTATION" "$key_a"
without_kept "$work/release-$next/build-release/brevio-$next" "$work/plain/brevio-$next" "$ROTATION" "$key_a"
without_kept "$work/release-$third/build-release/brevio-$third" "$work/plain/brevio-$third" "$ROTATION" "$key_b"

publish "$key_a" "$key_a" "$repo_url" "$work/plain/brevio-$version" "$work/repo1.log" || { cat "$work/repo1.log"; fail "repository.sh failed"; }
grep -qx "repository: signing key: $key_a" "$work/repo1.log" || fail "repository.sh names no fingerprint: $(cat "$work/repo1.log")"
cp -a "$work/repo" "$work/repo1"

# The second publication: the second key joins the first, which still signs.
publish "$key_a $key_b" "$key_a" "$repo_url" "$work/plain/brevio-$next" "$work/repo2.log" || { cat "$work/repo2.log"; fail "repository.sh could not add $next"; }
cp -a "$work/repo" "$work/repo2"
for v in "$version" "$next"; do
  [ -f "$work/repo2/deb/pool/main/b/brevio/brevio_${v}_amd64.deb" ] || fail "the second publication lacks the $v .deb"
  [ -f "$work/repo2/rpm/x86_64/brevio-$v-1.x86_64.rpm" ] || fail "the second publication lacks the $v .rpm"
done
dpkg --compare-versions "$(keyring_version "$work/repo2")" gt "$(keyring_version "$work/repo1")" ||
  fail "the keyring package's version did not rise with the second key"

# The third: the second key alone.
publish "$key_b" "$key_b" "$repo_url" "$work/plain/brevio-$third" "$work/repo3.log" || { cat "$work/repo3.log"; fail "repository.sh could not add $third"; }
mv "$work/repo" "$work/repo3"
say "publications: repo1 ($version, the first key), repo2 (+$next, both keys, the first signing), repo3 (+$third, the second key)"

stop_gpg_agents "$short"
cp -a "$ROTATION" "$work/gnupg-rotation"
cat >"$work/releases.env" <<ENV
key_a=$key_a
key_b=$key_b
version=$version
next=$next
third=$third
repo_url=$repo_url
moved_url=$moved_url
ENV
