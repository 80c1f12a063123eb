#!/usr/bin/env bash
# Makes, or adds to, the static tree of signed package repositories that
# users add once:
#   REPO/deb/                      APT: suite stable, component main, every
#                                  architecture, packages under pool/, the
#                                  indexes also by hash (Acquire-By-Hash)
#   REPO/rpm/<arch>/               one rpm-md repository per architecture,
#                                  with repodata/repomd.xml.asc; links under
#                                  dnf's own names (armhfp, i386) lead to
#                                  armv7hl and i686
#   brevio-archive-keyring_<v>_all.deb, in the APT pool, and
#   brevio-release-<v>-1.noarch.rpm, in every rpm/<arch>/: the releases'
#                                  own (release.sh makes them), which hold
#                                  the archive keys and, for dnf, yum and
#                                  zypper, brevio.repo
#   REPO/buildroot/                every package file that a release's
#                                  .buildroot names (release.sh keeps them
#                                  in buildroot-packages/ beside the release
#                                  folder, or BREVIO_BUILDROOT_PACKAGES), for
#                                  rebuild.sh --packages URL/buildroot
#   REPO/releases/<version>/       what brevio-verify checks a package with:
#                                  the release's SHA256SUMS, its signature,
#                                  .buildinfo and .buildroot, and rebuilds/,
#                                  every rebuilder's statement on it
#   REPO/brevio-archive-keyring.gpg  the keys of the newest keyring
#                                  package, for apt's first update
#   REPO/RPM-GPG-KEY-brevio        the same, armoured, for rpm's
#   REPO/brevio.sources            apt's deb822 source
#   REPO/brevio.repo               dnf's and zypper's repository file
#
#   packaging/repository/repository.sh REPO RELEASE...
#
# Each RELEASE folder (release.sh's) is checked against its SHA256SUMS, and
# against SHA256SUMS.asc where there is one (by an archive key), before
# anything is taken from it, and each statement in its rebuilds/ against
# the release (a good signature by a key of the caller's keyring: import
# the rebuilders' keys first). Packages already in REPO stay, so that a
# version can be pinned or gone back to; a file of the same name but other
# contents is refused, and a refused run publishes nothing.
#
# BREVIO_ARCHIVE_KEYS, whole fingerprints separated by blanks, are the keys
# users trust (BREVIO_SIGNING_KEY alone, unless set); BREVIO_SIGNING_KEY,
# one of them, signs the indexes and every .rpm that no archive key has
# signed. Each is an RSA key of 2048 bits or more, not expired. The keys
# that users trust after an upgrade are those of the newest keyring
# packages that the tree serves, a release's: the signing key must be one
# of them, so a key change is a new release, published before its key
# signs alone (docs/repositories.md). A tree that serves no keyring package
# yet (releases made without a key) names BREVIO_ARCHIVE_KEYS.
#
# A publication never leaves a file that a client may fetch missing or half
# written: new files first, each by rename, the signed top files last; the
# indexes of the last three publications stay, by hash for apt and under
# their own names for rpm-md, so that a client that read the previous
# InRelease or repomd.xml still finds what it names. The URL that REPO is
# served from, written into the files that users download, is
# BREVIO_REPO_URL (default https://brevio.example/repo). One publication
# runs at a time on a tree: another waits for it, up to
# BREVIO_REPOSITORY_WAIT seconds (600 unless set), then stops publishing
# nothing.
#
# Its parts, beside it: releases.sh takes the releases, keyrings.sh finds
# the keys that users will trust, publication.sh holds the lock and writes
# each file by rename, indexes.sh makes APT's and rpm-md's indexes.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "repository: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/packaging/release/shared/targets.sh"
. "$top/packaging/release/shared/signing_key.sh"
. "$top/packaging/release/shared/release_files.sh"
. "$here/repo_file.sh"
. "$here/releases.sh"
. "$here/keyrings.sh"
. "$here/publication.sh"
. "$here/indexes.sh"
export LC_ALL=C
# The tree is served to everyone, whatever the maintainer's own umask.
umask 022
say() { echo "repository: $*"; }
fail() { echo "repository: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: repository.sh REPO RELEASE..."
for tool in flock apt-ftparchive createrepo_c dpkg-deb gpg gpgv rpm rpmsign rpm2cpio cpio sha256sum gzip xz; do
  command -v $tool >/dev/null || fail "needs $tool (docs/repositories.md: the repository-install line)"
done
# How many publications' indexes stay fetchable.
kept_publications=3

key=${BREVIO_SIGNING_KEY:-}
[ -n "$key" ] || fail "BREVIO_SIGNING_KEY is not set: a repository is never unsigned"
problem=$(signing_key_problem "$key")
[ -z "$problem" ] || fail "$problem"
key=$(fingerprint_of "$key")
archive_keys=()
for k in ${BREVIO_ARCHIVE_KEYS:-$key}; do
  problem=$(archive_key_problem "$k")
  [ -z "$problem" ] || fail "BREVIO_ARCHIVE_KEYS: $problem"
  archive_keys+=("$(fingerprint_of "$k")")
done
mapfile -t archive_keys < <(printf '%s\n' "${archive_keys[@]}" | sort -u)
# (Not piped into grep -q: with pipefail, printf's SIGPIPE behind a grep
# that ended at its first match would count as no match.)
grep -qx -- "$key" <<<"$(printf '%s\n' "${archive_keys[@]}")" ||
  fail "BREVIO_SIGNING_KEY $key is not one of BREVIO_ARCHIVE_KEYS (${archive_keys[*]}): users would not trust what it signs"
expires=$(key_expiry "$key")
if [ "$expires" -ne 0 ] && [ "$expires" -le $(($(date +%s) + 90 * 86400)) ]; then
  say "warning: the signing key $key expires on $(date -u -d "@$expires" +%F): extend it and publish again before then"
fi
url=${BREVIO_REPO_URL:-https://brevio.example/repo}
url=${url%/}
# It goes into files that apt, dnf and zypper parse: a plain URL only.
plain_url "$url" || fail "BREVIO_REPO_URL is not a plain http(s) URL: $url"
say "signing key: $key"
say "archive keys: ${archive_keys[*]}"
say "served from: $url"

repo=$1; shift
mkdir -p "$repo"
repo=$(cd "$repo" && pwd)
take_lock "$repo"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The archive keys, binary for apt and armoured for rpm, and rpm's own
# database holding them alone, to tell which .rpm one of them signed.
# The keys in the order of their fingerprints, an armoured block each.
rpm --dbpath "$tmp/rpmdb" --initdb
: >"$tmp/keyring.gpg"
: >"$tmp/keys.asc"
for k in "${archive_keys[@]}"; do
  gpg --batch --export --export-options export-minimal "$k" >>"$tmp/keyring.gpg"
  gpg --batch --armor --export --export-options export-minimal "$k" >"$tmp/key-$k.asc"
  rpm --dbpath "$tmp/rpmdb" --import "$tmp/key-$k.asc"
  cat "$tmp/key-$k.asc" >>"$tmp/keys.asc"
done
signed_by_archive_key() { grep -q 'signatures OK$' <<<"$(rpm --dbpath "$tmp/rpmdb" -K "$1" 2>&1)"; } # RPM
rpm_header_digest() { rpm --dbpath "$tmp/rpmdb" -qp --qf '%{SHA256HEADER}' "$1" 2>/dev/null; } # RPM

# The rpm-md architectures of a release: a noarch package goes into each.
release_rpmarchs=()
for row in "${release_targets[@]}"; do
  read -r _ _ rpmarch _ <<<"$row"
  release_rpmarchs+=("$rpmarch")
done

# Every release is checked and its files staged in $stage, the tree's
# layout; nothing reaches the tree before every release has passed, so
# that a refused one leaves it as it was.
stage=$tmp/stage
mkdir -p "$stage"
: >"$tmp/kept-dests"
: >"$tmp/kept-sources"
for release in "$@"; do
  [ -d "$release" ] || fail "no release folder $release"
  take_release "$(cd "$release" && pwd)"
done

# Packages of the tree that no archive key signed any more (the key that
# signed them was retired) are signed anew, so that a user who trusts only
# the archive keys can still install every version.
resigned=0
: >"$tmp/served-rpms"
[ ! -d "$repo/rpm" ] || (cd "$repo" && find rpm -type f -name '*.rpm' -printf '%p\n' | sort) >"$tmp/served-rpms"
while IFS= read -r f; do
  signed_by_archive_key "$repo/$f" && continue
  mkdir -p "$stage/${f%/*}"
  cp "$repo/$f" "$stage/$f"
  rpm_sign "$key" "$stage/$f" || fail "rpmsign could not sign $f"
  resigned=$((resigned + 1))
done <"$tmp/served-rpms"
[ $resigned -eq 0 ] || say "rpm: $resigned packages signed by $key, whose signer is no archive key any more"

# The rpm-md architectures the tree will have.
rpmarchs=()
for row in "${release_targets[@]}"; do
  read -r _ _ rpmarch _ <<<"$row"
  if [ -d "$repo/rpm/$rpmarch" ] || [ -d "$stage/rpm/$rpmarch" ]; then rpmarchs+=("$rpmarch"); fi
done

# The keys users will trust, and the files they download first.
trusted_keys
repo_file "$url" >"$tmp/brevio.repo"
cat >"$tmp/brevio.sources" <<SOURCES
Types: deb
URIs: $url/deb
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/brevio-archive-keyring.gpg
SOURCES

# The new packages first.
(cd "$stage" && find . -type f -printf '%P\n' | sort) >"$tmp/staged"
while IFS= read -r f; do
  mkdir -p "$repo/${f%/*}"
  put "$stage/$f" "$repo/$f"
done <"$tmp/staged"
[ ! -s "$tmp/kept-dests" ] || mkdir -p "$repo/buildroot"
paste -d '\n' "$tmp/kept-sources" "$tmp/kept-dests" | while IFS= read -r source && IFS= read -r dest; do
  put "$source" "$repo/$dest"
done

after_last_second

apt_indexes
rpm_indexes

# What users download first, each by rename.
put "$tmp/served-keyring.gpg" "$repo/brevio-archive-keyring.gpg"
put "$tmp/served-keys.asc" "$repo/RPM-GPG-KEY-brevio"
put "$tmp/brevio.sources" "$repo/brevio.sources"
put "$tmp/brevio.repo" "$repo/brevio.repo"
say "brevio-archive-keyring.gpg, RPM-GPG-KEY-brevio, brevio.sources, brevio.repo"
say "done: $repo"
