#!/usr/bin/env bash
# Makes the whole release in one folder: the source archive, then the .deb
# and the .rpm of every architecture in targets.sh, each built from that
# archive against Debian 11's C library for its triplet, so that it installs
# on every glibc distribution still supported; the Debian source package
# (packaging/debian/source_package.sh); the Arch and Termux recipes filled
# in (aur/, termux/); brevio-<version>.buildinfo, which names every package
# that built them; SHA256SUMS over every file. With BREVIO_SIGNING_KEY set
# to the fingerprint of an RSA key in the caller's keyring, it signs: the
# archive (.tar.gz.asc, for uscan and makepkg), the .rpm files (rpm -K),
# the .dsc, and SHA256SUMS (SHA256SUMS.asc); and it makes the repository's
# own packages, brevio-archive-keyring and brevio-release, which hold the
# archive keys (BREVIO_ARCHIVE_KEYS, the signing key alone unless set) and
# name the repository at BREVIO_REPO_URL (default
# https://brevio.example/repo): a key change or a move of the repository
# is a new release. Every package file that laid
# the two roots is kept in build-release/buildroot-packages, with the
# Debian archive's signed InRelease and Packages indexes that name them,
# and brevio-<version>.buildroot lists them all with their sums.
#
#   packaging/release/maintainers/release.sh [OUT]   (default: build-release/brevio-<version>)
#
# It builds the checked-out commit, as the archive holds it: uncommitted
# changes are left out. Everything but the signatures is made inside a
# Debian 12 root (build_root.sh), laid once with mmdebstrap into
# build-roots/root-bookworm, beside Debian 11's cross C libraries in
# build-roots/sysroot-bullseye, both from the Debian archive this
# machine's apt uses (or BREVIO_DEBIAN_MIRROR), and reused. build-roots/
# holds only what can be made again; build-release/ what must last (the
# releases, the kept package files, a repository tree). The machine
# itself only lays and enters the root and signs, so that any Debian host,
# root or a user with a subordinate id range, makes the same bytes. File
# times come from SOURCE_DATE_EPOCH, the commit's time unless set, so a
# second run gives the same bytes for every file but the signatures: the
# .asc files, the .dsc's and the .rpm files' (and so SHA256SUMS).
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "release: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
. "$here/../shared/targets.sh"
. "$here/../shared/signing_key.sh"
. "$here/../shared/build_root.sh"
. "$here/../shared/release_files.sh"
. "$top/packaging/debian_mirror.sh"
. "$top/packaging/repository/repo_file.sh"
export LC_ALL=C
# What the release writes is served to everyone, whatever the
# maintainer's own umask.
umask 022
say() { echo "release: $*"; }
fail() { echo "release: $*" >&2; exit 1; }
tools=(git mmdebstrap unshare sha256sum)
# mmdebstrap lays the roots as a user through the user's subordinate ids.
[ "$(id -u)" -eq 0 ] || tools+=(newuidmap newgidmap)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "needs $tool (docs/releasing.md: the release-install line)"
done
[ "$(dpkg --print-architecture)" = "$build_root_arch" ] ||
  fail "the release is built on $build_root_arch machines; this one is $(dpkg --print-architecture)"

work=$top/build-release
roots=$top/build-roots
commit=$(git -C "$top" rev-parse HEAD)
version=$(git -C "$top" show HEAD:CMakeLists.txt | sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || fail "no version in the committed CMakeLists.txt"
name=brevio-$version
out=${1:-$work/$name}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -n "$(git -C "$top" status --porcelain)" ]; then
  say "note: uncommitted changes are not in the release, which is made of ${commit:0:12}"
fi
# The package changelogs are made of the versions' entries alone.
# (awk reads to the end: git, still writing behind a grep -m1, could die
# of the closed pipe.)
if [ "$(git -C "$top" show HEAD:CHANGELOG.md | awk '/^## / && !seen++')" = "## Unreleased" ]; then
  say "note: the notes under \"## Unreleased\" in CHANGELOG.md are in no package's changelog: new_version.sh gives them a version (docs/releasing.md, step 2)"
fi

# The signing key, looked at before anything is built: a whole fingerprint,
# so that no other key matching a shorter name can sign.
key=${BREVIO_SIGNING_KEY:-}
if [ -n "$key" ]; then
  problem=$(signing_key_problem "$key")
  [ -z "$problem" ] || fail "$problem"
  command -v rpmsign >/dev/null || fail "needs rpmsign to sign the .rpm files (docs/releasing.md: the release-install line)"
  # Every key that users trust, which uscan (debian/upstream/signing-key.asc)
  # and makepkg (validpgpkeys) are told to accept: a release made while a
  # new key is being brought in lets the next one be signed by it alone.
  read -ra archive_keys <<<"${BREVIO_ARCHIVE_KEYS:-$key}"
  signer_trusted=no
  for k in "${archive_keys[@]}"; do
    problem=$(archive_key_problem "$k")
    [ -z "$problem" ] || fail "BREVIO_ARCHIVE_KEYS: $problem"
    [ "${k^^}" != "${key^^}" ] || signer_trusted=yes
  done
  [ $signer_trusted = yes ] ||
    fail "BREVIO_SIGNING_KEY $key is not one of BREVIO_ARCHIVE_KEYS (${archive_keys[*]}): uscan and makepkg would refuse what it signs"
  url=${BREVIO_REPO_URL:-https://brevio.example/repo}
  url=${url%/}
  plain_url "$url" || fail "BREVIO_REPO_URL is not a plain http(s) URL: $url"
fi

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct HEAD)}
say "$name from ${commit:0:12}, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, into $out"

mkdir -p "$work" "$roots"
root=$roots/root-$build_root_suite
sysroot=$roots/sysroot-$release_suite
kept=$work/buildroot-packages
state=$(lay_root "$root" "$build_root_suite" apt "$build_root_packages" "$kept") ||
  fail "build root: could not be laid (log: $root.log)"
say "build root: $state $build_root_suite in $root"
state=$(lay_sysroot "$sysroot" "$(sysroot_packages)" "$kept") ||
  fail "sysroot: could not be laid (log: $sysroot.log)"
say "sysroot: $state $release_suite's C libraries in $sysroot"

# The build root works in stage/, which it sees as /build.
stage=$roots/stage
rm -rf "$stage"
mkdir -p "$stage/out"
in_stage() { in_build_root "$root" "$sysroot" "$stage" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" DEB_BUILD_OPTIONS=nocheck ${url:+BREVIO_REPO_URL="$url"} "$@"; }
git -c init.defaultBranch=main clone --quiet --bare "$top" "$stage/repository.git" || fail "source: git could not copy the repository"
in_stage git --git-dir=/build/repository.git archive --format=tar.gz --prefix="$name/" \
  -o "/build/out/$name.tar.gz" "$commit" || fail "source: git archive failed in the build root"
say "source: $name.tar.gz"
keyfile=()
if [ -n "$key" ]; then
  sign_detached "$key" "$stage/out/$name.tar.gz" || fail "source: the archive's new signature does not verify"
  say "source: $name.tar.gz.asc"
  gpg --batch --armor --export-options export-minimal --export "${archive_keys[@]}" >"$stage/signing-key.asc" ||
    fail "source package: gpg could not export the archive keys"
  keyfile=("$(keyfile_fingerprints "$stage/signing-key.asc" | paste -sd' ')" /build/signing-key.asc)
  say "source: uscan and makepkg accept ${keyfile[0]}"
fi
mkdir -p "$stage/src"
tar -xzf "$stage/out/$name.tar.gz" -C "$stage/src" "$name/packaging" || fail "source: the archive does not unpack"
in_stage "/build/src/$name/packaging/release/shared/build_release.sh" "/build/out/$name.tar.gz" /build/out "${keyfile[@]}" ||
  fail "build root: the release could not be built"

if [ -n "$key" ]; then
  rpm_sign "$key" "$stage"/out/brevio-*.rpm || fail "rpm: rpmsign could not sign the .rpm files"
  say "rpm: the .rpm files signed by $key"
  dsc=$(cd "$stage/out" && echo brevio_*.dsc)
  gpg --batch --yes --local-user "$key!" --digest-algo "$signing_digest" --clearsign \
    --output "$stage/out/$dsc.signed" "$stage/out/$dsc" || fail "source package: gpg could not sign $dsc"
  mv "$stage/out/$dsc.signed" "$stage/out/$dsc"
  gpg --batch --verify "$stage/out/$dsc" 2>/dev/null || fail "source package: the signed $dsc does not verify"
  say "source package: $dsc signed"
fi

# The files both roots were laid from, kept in $kept for a rebuild years
# on: each as the root took it, or the release stops.
buildroot=$name.buildroot
sort -k 3 -u "$root.buildroot" "$sysroot.buildroot" >"$stage/out/$buildroot"
while read -r sum size file; do
  kept_file_is "$kept/$file" "$sum" "$size" ||
    fail "kept files: $kept/$file is not the file the roots were laid from"
done <"$stage/out/$buildroot"
say "kept files: $(wc -l <"$stage/out/$buildroot") in $kept, $(awk '{ s += $2 } END { printf "%d MB", s / 1000000 }' "$stage/out/$buildroot"), named in $buildroot"

rm -rf "$out"/brevio[-_]* "$out"/SHA256SUMS "$out"/SHA256SUMS.asc "$out/aur" "$out/termux"
cp -r "$stage/out/." "$out/"
write_sums "$out" || fail "SHA256SUMS: sha256sum failed"
say "SHA256SUMS: $(wc -l <"$out/SHA256SUMS") files"
if [ -n "$key" ]; then
  sign_detached "$key" "$out/SHA256SUMS" || fail "SHA256SUMS: the new signature does not verify"
  say "SHA256SUMS.asc: signed by $key"
else
  say "UNSIGNED: BREVIO_SIGNING_KEY is not set, so SHA256SUMS has no signature"
fi
rm -rf "$stage"
say "done: $out"
