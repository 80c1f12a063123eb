#!/usr/bin/env bash
# Makes the packages that bring brevio's repository to a machine, from a
# source tree, the archive keys and the repository's URL, with the version
# that CMakeLists.txt gives:
#   OUT/brevio-archive-keyring_<version>_all.deb   the keys, in the keyring
#                                  that brevio.sources names in Signed-By
#   OUT/brevio-release-<version>-1.noarch.rpm      brevio.repo and the keys,
#                                  armoured, for dnf, yum and zypper
# The release runs it in its build root, so that these are a release's
# files like the others, summed, rebuilt and stated, and a key change or a
# move of the repository is a new release. File times come from
# SOURCE_DATE_EPOCH (which must be set), so two runs give the same bytes.
#
#   packaging/repository/build_keyring_packages.sh SOURCE OUT KEYS KEYFILE URL
#
# KEYS: whole fingerprints, separated by blanks; KEYFILE holds their public
# parts, armoured; URL: where the repository is served.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
fail() { echo "keyring packages: $*" >&2; exit 1; }
[ $# -eq 5 ] || fail "usage: build_keyring_packages.sh SOURCE OUT KEYS KEYFILE URL"
src=$(cd "$1" && pwd) out=$(cd "$2" && pwd) keyfile=$4 url=${5%/}
here=$src/packaging/repository
. "$here/repo_file.sh"
. "$src/packaging/package_files.sh"
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH must be set: it dates the packages' files"
for tool in dpkg-deb rpmbuild gpg gzip md5sum; do command -v $tool >/dev/null || fail "needs $tool"; done
plain_url "$url" || fail "the repository's URL is not a plain http(s) URL: $url"
version=$(sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $src/CMakeLists.txt"
contact="brevio maintainers <maintainers@brevio.example>"
tmp=$(mktemp -d)
trap 'gpgconf --homedir "$tmp/gnupg" --kill all 2>/dev/null || true; rm -rf "$tmp"' EXIT
umask 022

# The keys in the order of their fingerprints: binary for apt, and an
# armoured block each for rpm, which imports the first key of a block.
read -ra keys <<<"$3"
[ ${#keys[@]} -gt 0 ] || fail "no archive key"
mapfile -t keys < <(printf '%s\n' "${keys[@]^^}" | sort -u)
mkdir -m 0700 "$tmp/gnupg"
gpg --batch --quiet --homedir "$tmp/gnupg" --import "$keyfile" 2>/dev/null || fail "$keyfile holds no key gpg can read"
: >"$tmp/keyring.gpg"
: >"$tmp/keys.asc"
for k in "${keys[@]}"; do
  [[ $k =~ ^[0-9A-F]{40}$|^[0-9A-F]{64}$ ]] || fail "not a key's whole fingerprint: $k"
  gpg --batch --homedir "$tmp/gnupg" --export --export-options export-minimal "$k" >"$tmp/key.gpg"
  [ -s "$tmp/key.gpg" ] || fail "$keyfile does not hold $k"
  cat "$tmp/key.gpg" >>"$tmp/keyring.gpg"
  gpg --batch --homedir "$tmp/gnupg" --armor --export --export-options export-minimal "$k" >>"$tmp/keys.asc"
done
date_of() { date -u -d "@$SOURCE_DATE_EPOCH" "$@"; }

# brevio-archive-keyring, Architecture all.
pkg=$tmp/deb
doc=$pkg/usr/share/doc/brevio-archive-keyring
install -d -m 0755 "$pkg/DEBIAN" "$pkg/usr/share/keyrings" "$doc"
install -m 0644 "$tmp/keyring.gpg" "$pkg/usr/share/keyrings/brevio-archive-keyring.gpg"
install -m 0644 "$src/packaging/debian/copyright" "$doc/copyright"
install -D -m 0644 "$here/archive-keyring/lintian-overrides" "$pkg/usr/share/lintian/overrides/brevio-archive-keyring"
{ printf '%s\n' "brevio-archive-keyring ($version) stable; urgency=medium" "" "  * The archive keys:"
  printf '    %s\n' "${keys[@]}"
  printf '%s\n' "" " -- $contact  $(date_of -R)"; } >"$tmp/changelog"
gzip -9n -c "$tmp/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"
build_deb "$pkg" "$here/archive-keyring/control" "$version" "$out/brevio-archive-keyring_${version}_all.deb"

# brevio-release, noarch.
rpmtop=$tmp/rpmbuild
mkdir -p "$rpmtop/SOURCES"
repo_file "$url" >"$rpmtop/SOURCES/brevio.repo"
install -m 0644 "$tmp/keys.asc" "$rpmtop/SOURCES/RPM-GPG-KEY-brevio"
install -m 0644 "$src/LICENSE" "$here/README.brevio-release" "$rpmtop/SOURCES/"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date_of '+%a %b %d %Y')/" -e "s/@KEYS@/${keys[*]}/" \
  "$here/brevio-release.rpm.in" >"$rpmtop/brevio-release.rpm.in"
build_rpm "$rpmtop" "$rpmtop/brevio-release.rpm.in" "$contact" || fail "rpmbuild could not make brevio-release"
cp "$rpmtop/RPMS/noarch/brevio-release-$version-1.noarch.rpm" "$out/"
echo "brevio-archive-keyring_${version}_all.deb brevio-release-$version-1.noarch.rpm"
