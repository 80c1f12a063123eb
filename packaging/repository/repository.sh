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
set -euo pipefail
trap 'echo "repository: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/packaging/release/targets.sh"
. "$top/packaging/release/signing_key.sh"
. "$top/packaging/release/release_files.sh"
. "$here/repo_file.sh"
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
# One publication at a time: two would write the same temporary names and
# indexes. The lock is the kernel's, on an open file, so it ends with the
# process that holds it, however that ends.
wait_limit=${BREVIO_REPOSITORY_WAIT:-600}
[[ $wait_limit =~ ^[0-9]+$ ]] || fail "BREVIO_REPOSITORY_WAIT is not a number of seconds: $wait_limit"
exec {lock}>>"$repo/.lock"
if ! flock --exclusive --nonblock "$lock"; then
  say "$repo: another publication is running; waiting for it to end (up to $wait_limit s, BREVIO_REPOSITORY_WAIT)"
  flock --exclusive --wait "$wait_limit" "$lock" ||
    fail "$repo: another publication was still running after $wait_limit s: nothing published"
fi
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

# A package name that can stand as a plain file name: brevio's, and
# brevio-verify's and the keyring packages' (all, noarch).
deb_name='^brevio(-verify|-archive-keyring)?_[0-9][0-9A-Za-z.+~]*(-[0-9A-Za-z.+~]+)?_[a-z0-9]+\.deb$'
rpm_name='^brevio(-verify|-release)?-[0-9][0-9A-Za-z.+~_]*-[0-9A-Za-z.+~_]+\.[a-z0-9_]+\.rpm$'
# The rpm-md architectures of a release: a noarch package goes into each.
release_rpmarchs=()
for row in "${release_targets[@]}"; do
  read -r _ _ rpmarch _ <<<"$row"
  release_rpmarchs+=("$rpmarch")
done

# Checks RELEASE and stages its packages in $stage, the tree's layout.
# Nothing reaches the tree before every release has passed, so that a
# refused one leaves it as it was.
stage=$tmp/stage
mkdir -p "$stage"
: >"$tmp/kept-dests"
: >"$tmp/kept-sources"
take_release() { # RELEASE
  local release=$1 listed status signer f dest arch staged
  [ -f "$release/SHA256SUMS" ] || fail "$release has no SHA256SUMS"
  if [ -f "$release/SHA256SUMS.asc" ]; then
    status=$(gpgv --status-fd 1 --keyring "$tmp/keyring.gpg" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null) ||
      fail "$release: SHA256SUMS.asc is not a good signature by an archive key"
    signer=$(awk '$2 == "VALIDSIG" { print toupper($NF) }' <<<"$status")
    grep -qx -- "${signer:-none}" <<<"$(printf '%s\n' "${archive_keys[@]}")" ||
      fail "$release: SHA256SUMS.asc is signed by ${signer:-no key}, not by an archive key"
    say "$(basename "$release"): SHA256SUMS.asc, a good signature by $signer"
  else
    say "$(basename "$release"): no SHA256SUMS.asc, checked against SHA256SUMS alone"
  fi
  status=$(cd "$release" && sha256sum --check --strict SHA256SUMS 2>&1) ||
    fail "$release: does not match its SHA256SUMS: $(grep -v ': OK$' <<<"$status" | tr '\n' ' ')"
  listed=$(awk '{ print $2 }' "$release/SHA256SUMS")
  take_statements "$release" "$listed"
  local debs=0 rpms=0
  while IFS= read -r f; do
    if [[ $f =~ $deb_name ]]; then
      dest=deb/pool/main/b/brevio/$f
      [[ $f != brevio-archive-keyring_* ]] || dest=deb/pool/main/b/brevio-archive-keyring/$f
      mkdir -p "$stage/${dest%/*}"
      for staged in "$repo/$dest" "$stage/$dest"; do
        if [ -e "$staged" ]; then cmp -s "$release/$f" "$staged" || fail "$repo already holds another $f"; fi
      done
      [ -e "$repo/$dest" ] || [ -e "$stage/$dest" ] || cp "$release/$f" "$stage/$dest"
      debs=$((debs + 1))
    elif [[ $f =~ $rpm_name ]]; then
      arch=${f%.rpm}
      arch=${arch##*.}
      cp "$release/$f" "$tmp/$f"
      # What no archive key signed, the signing key signs; rpm -K says
      # "signatures OK" only for a signature it can check.
      if ! signed_by_archive_key "$tmp/$f"; then
        rpm_sign "$key" "$tmp/$f" || fail "rpmsign could not sign $f"
      fi
      local rpm_dests=("$arch")
      [ "$arch" != noarch ] || rpm_dests=("${release_rpmarchs[@]}")
      for arch in "${rpm_dests[@]}"; do
        dest=rpm/$arch/$f
        mkdir -p "$stage/${dest%/*}"
        # The same package whatever its signature: the same header digest.
        for staged in "$repo/$dest" "$stage/$dest"; do
          if [ -e "$staged" ]; then
            [ "$(rpm_header_digest "$tmp/$f")" = "$(rpm_header_digest "$staged")" ] || fail "$repo already holds another $f"
          fi
        done
        [ -e "$repo/$dest" ] || [ -e "$stage/$dest" ] || cp "$tmp/$f" "$stage/$dest"
      done
      rm "$tmp/$f"
      rpms=$((rpms + 1))
    fi
  done <<<"$listed"
  [ $debs -gt 0 ] || [ $rpms -gt 0 ] || fail "$release holds no package"
  say "$(basename "$release"): $debs .deb and $rpms .rpm files"
  take_kept "$release" "$(grep -x 'brevio-[0-9][0-9A-Za-z.+~]*\.buildroot' <<<"$listed" || true)"
  take_evidence "$release" "$listed"
}
# What a check of RELEASE's packages needs, staged for releases/<version>/:
# every rebuilder's statement in RELEASE/rebuilds/, each checked against the
# release as add_statement.sh checks it (a good signature, now, by a key of
# the caller's keyring, on this release's files) and named after the key
# that signed it, as brevio-verify asks for it (take_statements, first, so
# that a refused one stops the run before anything else); then SHA256SUMS,
# its signature, the .buildinfo and the .buildroot (take_evidence). A newer
# statement by the same key takes the older one's place.
evidence_dir() { # LISTED
  local buildinfo
  buildinfo=$(grep -x 'brevio-[0-9][0-9A-Za-z.+~]*\.buildinfo' <<<"$1" || true)
  [ -z "$buildinfo" ] || { buildinfo=${buildinfo#brevio-}; echo "releases/${buildinfo%.buildinfo}"; }
}
take_statements() { # RELEASE LISTED
  local release=$1 dir version f dest verdict signer count=0
  dir=$(evidence_dir "$2")
  [ -n "$dir" ] || return 0
  version=${dir#releases/}
  if [ -L "$release/rebuilds" ] || { [ -e "$release/rebuilds" ] && [ ! -d "$release/rebuilds" ]; }; then
    fail "$release/rebuilds is not a folder but a link or a file: nothing published"
  fi
  for f in "$release"/rebuilds/*.rebuilt.*.asc; do
    [ -e "$f" ] || continue
    [ -f "$f" ] && [ ! -L "$f" ] || fail "$release: rebuilds/$(shown "${f##*/}") is not a plain file: nothing published"
    verdict=$(statement_verdict "$release" "$f") ||
      fail "$release: refused the statement rebuilds/$(shown "${f##*/}"): $verdict: nothing published"
    signer=${verdict%% *}
    [ "${f##*/}" = "brevio-$version.rebuilt.$signer.asc" ] ||
      fail "$release: refused the statement rebuilds/$(shown "${f##*/}"): it is signed by $signer, whose statement is named brevio-$version.rebuilt.$signer.asc: nothing published"
    dest=$dir/rebuilds/${f##*/}
    mkdir -p "$stage/$dir/rebuilds"
    if [ ! -e "$repo/$dest" ] || ! cmp -s "$f" "$repo/$dest"; then
      cp "$f" "$stage/$dest"
      count=$((count + 1))
    fi
  done
  say "$(basename "$release"): $(find "$release/rebuilds" -name '*.rebuilt.*.asc' 2>/dev/null | wc -l) statement(s) for $dir/rebuilds, $count of them new"
}
take_evidence() { # RELEASE LISTED
  local release=$1 listed=$2 dir f dest
  dir=$(evidence_dir "$listed")
  [ -n "$dir" ] || { say "$(basename "$release"): no .buildinfo, so no evidence for a check of its packages"; return; }
  mkdir -p "$stage/$dir"
  local files=(SHA256SUMS SHA256SUMS.asc "brevio-${dir#releases/}.buildinfo")
  f=$(grep -x 'brevio-[0-9][0-9A-Za-z.+~]*\.buildroot' <<<"$listed" || true)
  [ -z "$f" ] || files+=("$f")
  for f in "${files[@]}"; do
    [ -f "$release/$f" ] || continue
    for dest in "$repo/$dir/$f" "$stage/$dir/$f"; do
      if [ -e "$dest" ]; then cmp -s "$release/$f" "$dest" || fail "$repo already holds another $dir/$f"; fi
    done
    [ -e "$repo/$dir/$f" ] || [ -e "$stage/$dir/$f" ] || cp "$release/$f" "$stage/$dir/$f"
  done
  say "$(basename "$release"): the check's files in $dir"
}
# The package files that laid RELEASE's build roots, which its .buildroot
# (signed with SHA256SUMS) names, each checked and staged for buildroot/.
take_kept() { # RELEASE BUILDROOT
  local release=$1 list=$1/$2 kept sum size f dest staged count=0 keyrings
  [ -n "$2" ] || { say "$(basename "$release"): no .buildroot (a release made before they were kept)"; return; }
  kept=${BREVIO_BUILDROOT_PACKAGES:-$(dirname "$release")/buildroot-packages}
  buildroot_lines_ok "$list" ||
    fail "$release: $2 has a line that is not SHA256 SIZE NAME"
  while read -r sum size f; do
    [ -f "$kept/$f" ] || fail "$release: the kept file $f is not in $kept (BREVIO_BUILDROOT_PACKAGES)"
    kept_file_is "$kept/$f" "$sum" "$size" ||
      fail "$release: $kept/$f is not the file that $2 names"
    dest=buildroot/$f
    if [ -e "$repo/$dest" ]; then
      cmp -s "$kept/$f" "$repo/$dest" || fail "$repo already holds another $dest"
    elif staged=$(grep -n -xF "$dest" "$tmp/kept-dests"); then
      # Taken from another release already.
      cmp -s "$kept/$f" "$(sed -n "${staged%%:*}p" "$tmp/kept-sources")" || fail "$release: another $dest than an earlier release's"
    else
      # Some 600 MB: put in place from where they are kept, with the
      # packages, rather than copied into the stage first.
      printf '%s\n' "$dest" >>"$tmp/kept-dests"
      printf '%s\n' "$kept/$f" >>"$tmp/kept-sources"
      count=$((count + 1))
    fi
  done <"$list"
  # Debian's own, by its archive's signatures, as a rebuild checks them.
  keyrings=$(debian_keyrings 2>&1) || fail "$keyrings"
  kept_chain "$kept" "$list" "$keyrings" "$tmp/chain" >/dev/null 2>"$tmp/chain.why" ||
    fail "$release: $(cat "$tmp/chain.why"): its kept files are not Debian's own"
  rm -rf "$tmp/chain" "$tmp/chain.why"
  say "$(basename "$release"): $(wc -l <"$list") kept package files in $2, each Debian's own, $count of them new to buildroot/"
}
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

# The keyring packages that users upgrade to: the newest of each in the
# tree once this publication lands. Their keys are the ones users will
# trust, so the signing key must be one of them, and what users download
# first holds those keys.
newest_of() { # PATTERN (find -path): the newest version's file
  local f v best="" best_version=""
  while IFS= read -r f; do
    case $f in
      *.deb) v=$(dpkg-deb -f "$f" Version) ;;
      *) v=$(rpm --dbpath "$tmp/rpmdb" -qp --qf '%{VERSION}-%{RELEASE}' "$f" 2>/dev/null) ;;
    esac
    if [ -z "$best_version" ] || dpkg --compare-versions "$v" gt "$best_version"; then best_version=$v best=$f; fi
  done < <(find "$repo/deb" "$repo/rpm" "$stage/deb" "$stage/rpm" -path "$1" -type f 2>/dev/null)
  echo "$best"
}
cp "$tmp/keyring.gpg" "$tmp/served-keyring.gpg"
cp "$tmp/keys.asc" "$tmp/served-keys.asc"
keyring_deb=$(newest_of '*/deb/pool/main/b/brevio-archive-keyring/brevio-archive-keyring_*_all.deb')
release_rpm=$(newest_of '*/rpm/*/brevio-release-*.noarch.rpm')
# (Through files, not pipes: a reader that stops early would kill the
# writer with SIGPIPE.)
if [ -n "$keyring_deb" ]; then
  dpkg-deb --fsys-tarfile "$keyring_deb" >"$tmp/keyring.tar"
  tar -xOf "$tmp/keyring.tar" ./usr/share/keyrings/brevio-archive-keyring.gpg >"$tmp/served-keyring.gpg" ||
    fail "$(basename "$keyring_deb") holds no /usr/share/keyrings/brevio-archive-keyring.gpg"
fi
if [ -n "$release_rpm" ]; then
  rpm2cpio "$release_rpm" >"$tmp/release.cpio"
  mkdir -p "$tmp/release-files"
  (cd "$tmp/release-files" && cpio -idm --quiet <"$tmp/release.cpio")
  cp "$tmp/release-files/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio" "$tmp/served-keys.asc" ||
    fail "$(basename "$release_rpm") holds no /etc/pki/rpm-gpg/RPM-GPG-KEY-brevio"
  if ! grep -qxF "baseurl=$url/rpm/\$basearch" "$tmp/release-files/etc/yum.repos.d/brevio.repo"; then
    say "note: $(basename "$release_rpm") names $(sed -n 's|^baseurl=\(.*\)/rpm/\$basearch$|\1|p' "$tmp/release-files/etc/yum.repos.d/brevio.repo" | head -n 1), not $url: dnf and zypper users who upgrade to it go there"
  fi
fi
for f in "$keyring_deb" "$release_rpm"; do
  [ -n "$f" ] || continue
  held=served-keyring.gpg
  [[ $f == *.deb ]] || held=served-keys.asc
  keyfile_fingerprints "$tmp/$held" | grep -qx -- "$key" ||
    fail "the newest $(basename "$f") holds $(keyfile_fingerprints "$tmp/$held" | paste -sd' '), not the signing key $key: users who upgrade to it would refuse what it signs (a key change is a new release: docs/repositories.md)"
done
if [ -n "$keyring_deb" ]; then
  say "keyring packages: users trust $(keyfile_fingerprints "$tmp/served-keyring.gpg" | paste -sd' ') after an upgrade to $(basename "$keyring_deb")${release_rpm:+ and $(basename "$release_rpm")}"
else
  say "keyring packages: none served yet; what users download first holds BREVIO_ARCHIVE_KEYS"
fi
repo_file "$url" >"$tmp/brevio.repo"
cat >"$tmp/brevio.sources" <<SOURCES
Types: deb
URIs: $url/deb
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/brevio-archive-keyring.gpg
SOURCES

# Puts FILE in place as DEST by rename, from a temporary name beside DEST,
# so that no client ever sees it half written.
put() { cp "$1" "$(dirname "$2")/.$(basename "$2").new" && mv "$(dirname "$2")/.$(basename "$2").new" "$2"; } # FILE DEST
# Removes the files under DIR that find's TESTs pick and whose names are
# not in KEPT, a sorted list.
drop_unnamed() { # KEPT DIR TEST...
  local kept=$1 dir=$2
  shift 2
  find "$dir" "$@" -type f -printf '%f %p\n' | sort >"$tmp/candidates"
  join -v 1 "$tmp/candidates" "$kept" | cut -d' ' -f2- | xargs -r -d '\n' rm --
}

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

# Clients ask for the top files with If-Modified-Since, which HTTP servers
# answer to the second: a new InRelease or repomd.xml made in the same
# second as the one it replaces would be answered "304 Not Modified" and
# never fetched. Everything below is written after that second.
latest=0
for f in "$repo/deb/dists/stable/InRelease" "$repo"/rpm/*/repodata/repomd.xml; do
  [ -e "$f" ] || continue
  mtime=$(stat -c %Y "$f")
  [ "$mtime" -le "$latest" ] || latest=$mtime
done
while [ "$(date +%s)" -le "$latest" ]; do sleep 0.1; done
stamp=$(date +%s)

# Keeps the newest copies of a published top file in HISTORY, the one just
# published included, and writes their names to LIST.
remember() { # FILE HISTORY LIST
  mkdir -p "$2"
  cp "$1" "$2/$stamp"
  (cd "$2" && ls | sort -n | head -n -$kept_publications | xargs -r rm --)
  find "$2" -type f | sort >"$3"
}

# APT: the indexes in place, each by rename, their copies by hash made by
# apt-ftparchive; Release, Release.gpg and, last, InRelease.
debarchs=()
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  debarchs+=("$debarch")
done
dists=$repo/deb/dists/stable
for arch in "${debarchs[@]}"; do
  dir=$dists/main/binary-$arch
  mkdir -p "$dir"
  (cd "$repo/deb" && apt-ftparchive --arch "$arch" packages pool/main) >"$tmp/Packages"
  gzip -9n -c "$tmp/Packages" >"$tmp/Packages.gz"
  xz -c "$tmp/Packages" >"$tmp/Packages.xz"
  for f in Packages Packages.gz Packages.xz; do put "$tmp/$f" "$dir/$f"; done
done
# Only the indexes: Release would otherwise list the Release it replaces.
(cd "$dists" && apt-ftparchive \
  -o APT::FTPArchive::DoByHash=true \
  -o APT::FTPArchive::Release::Default-Patterns=false \
  -o APT::FTPArchive::Release::Patterns::=Packages \
  -o APT::FTPArchive::Release::Patterns::=Packages.gz \
  -o APT::FTPArchive::Release::Patterns::=Packages.xz \
  -o APT::FTPArchive::Release::Origin=brevio \
  -o APT::FTPArchive::Release::Label=brevio \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="${debarchs[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
  -o APT::FTPArchive::Release::Description="brevio, from its maintainers" \
  release .) >"$tmp/Release"
gpg --batch --yes --local-user "$key!" --digest-algo "$signing_digest" --clearsign \
  --output "$tmp/InRelease" "$tmp/Release"
gpg --batch --yes --local-user "$key!" --digest-algo "$signing_digest" --armor --detach-sign \
  --output "$tmp/Release.gpg" "$tmp/Release"
gpgv --keyring "$tmp/keyring.gpg" "$tmp/InRelease" 2>/dev/null || fail "the new InRelease does not verify"
for f in Release Release.gpg InRelease; do put "$tmp/$f" "$dists/$f"; done
# The copies by hash that none of the kept publications names go.
remember "$dists/Release" "$repo/deb/.published" "$tmp/deb-published"
mapfile -t releases <"$tmp/deb-published"
awk 'NF == 3 && $1 ~ /^[0-9a-f]+$/ { print $1 }' "${releases[@]}" | sort -u >"$tmp/deb-kept"
drop_unnamed "$tmp/deb-kept" "$dists" -path '*/by-hash/*'
say "deb: dists/stable for ${debarchs[*]}, $(find "$repo/deb/pool" -name '*.deb' | wc -l) packages, signed; by hash, the indexes of ${#releases[@]} publications"

# RPM: createrepo_c for each architecture beside the tree, gzip for yum
# and dnf of every age; its files (named by their digests) join the
# folder's, then repomd.xml.asc and, last, repomd.xml.
for rpmarch in "${rpmarchs[@]}"; do
  dir=$repo/rpm/$rpmarch
  out=$tmp/createrepo-$rpmarch
  mkdir -p "$out" "$dir/repodata"
  createrepo_c --quiet --general-compress-type=gz --outputdir="$out" "$dir" >/dev/null
  grep -q 'href="repodata/[0-9a-f]\{64\}-' "$out/repodata/repomd.xml" ||
    fail "createrepo_c did not name the metadata by their digests"
  for f in "$out"/repodata/*; do
    name=$(basename "$f")
    [ "$name" = repomd.xml ] || [ -e "$dir/repodata/$name" ] || put "$f" "$dir/repodata/$name"
  done
  sign_detached "$key" "$out/repodata/repomd.xml" || fail "the new repomd.xml.asc does not verify"
  put "$out/repodata/repomd.xml.asc" "$dir/repodata/repomd.xml.asc"
  put "$out/repodata/repomd.xml" "$dir/repodata/repomd.xml"
  remember "$dir/repodata/repomd.xml" "$dir/.published" "$tmp/rpm-published"
  mapfile -t repomds <"$tmp/rpm-published"
  sed -n 's|.*href="repodata/\([^"]*\)".*|\1|p' "${repomds[@]}" | sort -u >"$tmp/rpm-kept"
  drop_unnamed "$tmp/rpm-kept" "$dir/repodata" -maxdepth 1 ! -name 'repomd.xml*'
  say "rpm: $rpmarch, $(find "$dir" -maxdepth 1 -name '*.rpm' | wc -l) packages, repomd.xml signed; the metadata of ${#repomds[@]} publications"
done
# $basearch as dnf and yum name it, where that is not the package's arch.
for alias in armhfp:armv7hl i386:i686; do
  if [ -d "$repo/rpm/${alias#*:}" ] && [ ! -e "$repo/rpm/${alias%%:*}" ]; then
    ln -s "${alias#*:}" "$repo/rpm/${alias%%:*}"
  fi
done

# What users download first, each by rename.
put "$tmp/served-keyring.gpg" "$repo/brevio-archive-keyring.gpg"
put "$tmp/served-keys.asc" "$repo/RPM-GPG-KEY-brevio"
put "$tmp/brevio.sources" "$repo/brevio.sources"
put "$tmp/brevio.repo" "$repo/brevio.repo"
say "brevio-archive-keyring.gpg, RPM-GPG-KEY-brevio, brevio.sources, brevio.repo"
say "done: $repo"
