#!/usr/bin/env bash
# Makes, or adds to, the static tree of signed package repositories that
# users add once:
#   REPO/deb/                      APT: suite stable, component main, every
#                                  architecture, packages under pool/
#   REPO/rpm/<arch>/               one rpm-md repository per architecture,
#                                  with repodata/repomd.xml.asc; links under
#                                  dnf's own names (armhfp, i386) lead to
#                                  armv7hl and i686
#   REPO/brevio-archive-keyring.gpg  the public key, for apt's Signed-By
#   REPO/RPM-GPG-KEY-brevio        the public key, armoured, for rpm and dnf
#   REPO/brevio.sources            apt's deb822 source
#   REPO/brevio.repo               dnf's and zypper's repository file
#                                  (type and autorefresh are zypper's:
#                                  without autorefresh it never looks for
#                                  updates by itself; dnf ignores both)
#
#   packaging/release/repository.sh REPO RELEASE...
#
# Each RELEASE folder (release.sh's) is checked against its SHA256SUMS, and
# against SHA256SUMS.asc where there is one, before anything is taken from
# it. Packages already in REPO stay, so that a version can be pinned or
# gone back to; a file of the same name but other contents is refused.
# Everything is signed with BREVIO_SIGNING_KEY, an RSA key of 2048 bits or
# more: the indexes, and every .rpm that the key has not signed yet. The
# URL that REPO is served from, written into the files that users download,
# is BREVIO_REPO_URL (default https://brevio.example/repo).
set -euo pipefail
trap 'echo "repository: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
. "$here/targets.sh"
. "$here/signing_key.sh"
export LC_ALL=C
say() { echo "repository: $*"; }
fail() { echo "repository: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: repository.sh REPO RELEASE..."
for tool in apt-ftparchive createrepo_c gpg gpgv rpm rpmsign sha256sum gzip xz; do
  command -v $tool >/dev/null || fail "needs $tool (the README's repository-install line)"
done

key=${BREVIO_SIGNING_KEY:-}
[ -n "$key" ] || fail "BREVIO_SIGNING_KEY is not set: a repository is never unsigned"
problem=$(signing_key_problem "$key")
[ -z "$problem" ] || fail "$problem"
key=$(gpg --batch --with-colons --list-keys "$key" | awk -F: '$1 == "fpr" && !seen++ { print $10 }')
url=${BREVIO_REPO_URL:-https://brevio.example/repo}
url=${url%/}
# It goes into files that apt, dnf and zypper parse: a plain URL only.
[[ $url =~ ^https?://[A-Za-z0-9.:@%_~+/-]+$ ]] || fail "BREVIO_REPO_URL is not a plain http(s) URL: $url"
say "signing key: $key"
say "served from: $url"

repo=$1; shift
mkdir -p "$repo"
repo=$(cd "$repo" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gpg --batch --export --export-options export-minimal "$key" >"$tmp/keyring.gpg"
# rpm's own database, with the key alone, to tell which .rpm it signed.
rpm --dbpath "$tmp/rpmdb" --initdb
gpg --batch --armor --export --export-options export-minimal "$key" >"$tmp/key.asc"
rpm --dbpath "$tmp/rpmdb" --import "$tmp/key.asc"

# A package name that can stand as a plain file name.
deb_name='^brevio_[0-9][0-9A-Za-z.+~]*(-[0-9A-Za-z.+~]+)?_[a-z0-9]+\.deb$'
rpm_name='^brevio-[0-9][0-9A-Za-z.+~_]*-[0-9A-Za-z.+~_]+\.[a-z0-9_]+\.rpm$'

# Checks RELEASE and stages its packages in $stage, the tree's layout.
# Nothing reaches the tree before every release has passed, so that a
# refused one leaves it as it was.
stage=$tmp/stage
mkdir -p "$stage"
take_release() { # RELEASE
  local release=$1 listed status signer f dest arch staged
  [ -f "$release/SHA256SUMS" ] || fail "$release has no SHA256SUMS"
  if [ -f "$release/SHA256SUMS.asc" ]; then
    status=$(gpgv --status-fd 1 --keyring "$tmp/keyring.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null) ||
      fail "$release: SHA256SUMS.asc is not a good signature by $key"
    signer=$(awk '$2 == "VALIDSIG" { print $NF }' <<<"$status")
    [ "${signer^^}" = "${key^^}" ] || fail "$release: SHA256SUMS.asc is signed by ${signer:-no key}, not $key"
    say "$(basename "$release"): SHA256SUMS.asc, a good signature by $key"
  else
    say "$(basename "$release"): no SHA256SUMS.asc, checked against SHA256SUMS alone"
  fi
  status=$(cd "$release" && sha256sum --check --strict SHA256SUMS 2>&1) ||
    fail "$release: does not match its SHA256SUMS: $(grep -v ': OK$' <<<"$status" | tr '\n' ' ')"
  listed=$(awk '{ print $2 }' "$release/SHA256SUMS")
  local debs=0 rpms=0
  while IFS= read -r f; do
    if [[ $f =~ $deb_name ]]; then
      dest=deb/pool/main/b/brevio/$f
      mkdir -p "$stage/${dest%/*}"
      for staged in "$repo/$dest" "$stage/$dest"; do
        if [ -e "$staged" ]; then cmp -s "$release/$f" "$staged" || fail "$repo already holds another $f"; fi
      done
      [ -e "$repo/$dest" ] || [ -e "$stage/$dest" ] || cp "$release/$f" "$stage/$dest"
      debs=$((debs + 1))
    elif [[ $f =~ $rpm_name ]]; then
      arch=${f%.rpm}
      arch=${arch##*.}
      dest=rpm/$arch/$f
      mkdir -p "$stage/${dest%/*}"
      cp "$release/$f" "$tmp/$f"
      # The key signs what it has not signed; rpm -K says "signatures OK"
      # only for a signature it can check.
      if ! grep -q 'signatures OK$' <<<"$(rpm --dbpath "$tmp/rpmdb" -K "$tmp/$f")"; then
        rpm_sign "$key" "$tmp/$f" || fail "rpmsign could not sign $f"
      fi
      # The same package whatever its signature: the same header digest.
      for staged in "$repo/$dest" "$stage/$dest"; do
        if [ -e "$staged" ]; then
          [ "$(rpm_header_digest "$tmp/$f")" = "$(rpm_header_digest "$staged")" ] || fail "$repo already holds another $f"
        fi
      done
      if [ -e "$repo/$dest" ] || [ -e "$stage/$dest" ]; then rm "$tmp/$f"; else mv "$tmp/$f" "$stage/$dest"; fi
      rpms=$((rpms + 1))
    fi
  done <<<"$listed"
  [ $debs -gt 0 ] || [ $rpms -gt 0 ] || fail "$release holds no package"
  say "$(basename "$release"): $debs .deb and $rpms .rpm files"
}
rpm_header_digest() { rpm --dbpath "$tmp/rpmdb" -qp --qf '%{SHA256HEADER}' "$1"; } # RPM
for release in "$@"; do
  [ -d "$release" ] || fail "no release folder $release"
  take_release "$(cd "$release" && pwd)"
done
# Each new package under a temporary name first, so that none is ever seen
# half-copied.
while IFS= read -r f; do
  mkdir -p "$repo/${f%/*}"
  cp "$stage/$f" "$repo/$f.new"
  mv "$repo/$f.new" "$repo/$f"
done < <(cd "$stage" && find . -type f -printf '%P\n' | sort)

# Clients ask for the top files with If-Modified-Since, which HTTP servers
# answer to the second: a new InRelease or repomd.xml made in the same
# second as the one it replaces would be answered "304 Not Modified" and
# never fetched. Everything below is written after that second.
newest=0
for f in "$repo/deb/dists/stable/InRelease" "$repo"/rpm/*/repodata/repomd.xml; do
  [ -e "$f" ] || continue
  mtime=$(stat -c %Y "$f")
  [ "$mtime" -le "$newest" ] || newest=$mtime
done
while [ "$(date +%s)" -le "$newest" ]; do sleep 0.1; done

# APT: the indexes are made anew beside the old ones, then put in their place.
debarchs=()
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  debarchs+=("$debarch")
done
dists=$repo/deb/dists
rm -rf "$dists/stable.new"
for arch in "${debarchs[@]}"; do
  dir=$dists/stable.new/main/binary-$arch
  mkdir -p "$dir"
  (cd "$repo/deb" && apt-ftparchive --arch "$arch" packages pool/main) >"$dir/Packages"
  gzip -9n -k "$dir/Packages"
  xz -k "$dir/Packages"
done
(cd "$dists/stable.new" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin=brevio \
  -o APT::FTPArchive::Release::Label=brevio \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="${debarchs[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="brevio, from its maintainers" \
  release .) >"$tmp/Release"
mv "$tmp/Release" "$dists/stable.new/Release"
gpg --batch --yes --local-user "$key!" --digest-algo "$signing_digest" --clearsign \
  --output "$dists/stable.new/InRelease" "$dists/stable.new/Release"
gpg --batch --yes --local-user "$key!" --digest-algo "$signing_digest" --armor --detach-sign \
  --output "$dists/stable.new/Release.gpg" "$dists/stable.new/Release"
gpgv --keyring "$tmp/keyring.gpg" "$dists/stable.new/InRelease" 2>/dev/null || fail "the new InRelease does not verify"
rm -rf "$dists/stable.old"
[ ! -d "$dists/stable" ] || mv "$dists/stable" "$dists/stable.old"
mv "$dists/stable.new" "$dists/stable"
rm -rf "$dists/stable.old"
say "deb: dists/stable for ${debarchs[*]}, $(find "$repo/deb/pool" -name '*.deb' | wc -l) packages, signed"

# RPM: createrepo_c in each architecture's folder, gzip for yum and dnf of
# every age, and repomd.xml signed beside it.
for row in "${release_targets[@]}"; do
  read -r _ _ rpmarch _ <<<"$row"
  dir=$repo/rpm/$rpmarch
  [ -d "$dir" ] || continue
  rm -rf "$dir/repodata.new" "$dir/.repodata"
  mkdir -p "$tmp/createrepo-$rpmarch"
  createrepo_c --quiet --general-compress-type=gz --outputdir="$tmp/createrepo-$rpmarch" "$dir" >/dev/null
  mv "$tmp/createrepo-$rpmarch/repodata" "$dir/repodata.new"
  sign_detached "$key" "$dir/repodata.new/repomd.xml" || fail "the new repomd.xml.asc does not verify"
  rm -rf "$dir/repodata.old"
  [ ! -d "$dir/repodata" ] || mv "$dir/repodata" "$dir/repodata.old"
  mv "$dir/repodata.new" "$dir/repodata"
  rm -rf "$dir/repodata.old"
  say "rpm: $rpmarch, $(find "$dir" -maxdepth 1 -name '*.rpm' | wc -l) packages, repomd.xml signed"
done
# $basearch as dnf and yum name it, where that is not the package's arch.
for alias in armhfp:armv7hl i386:i686; do
  if [ -d "$repo/rpm/${alias#*:}" ] && [ ! -e "$repo/rpm/${alias%%:*}" ]; then
    ln -s "${alias#*:}" "$repo/rpm/${alias%%:*}"
  fi
done

# What users download, each by rename.
publish() { cp "$1" "$repo/.$2.new" && mv "$repo/.$2.new" "$repo/$2"; } # FILE NAME
publish "$tmp/keyring.gpg" brevio-archive-keyring.gpg
publish "$tmp/key.asc" RPM-GPG-KEY-brevio
cat >"$tmp/brevio.sources" <<SOURCES
Types: deb
URIs: $url/deb
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/brevio-archive-keyring.gpg
SOURCES
publish "$tmp/brevio.sources" brevio.sources
cat >"$tmp/brevio.repo" <<REPO
[brevio]
name=brevio
type=rpm-md
baseurl=$url/rpm/\$basearch
enabled=1
autorefresh=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/RPM-GPG-KEY-brevio
REPO
publish "$tmp/brevio.repo" brevio.repo
say "brevio-archive-keyring.gpg, RPM-GPG-KEY-brevio, brevio.sources, brevio.repo"
say "done: $repo"
