# shellcheck shell=bash
# Which keys users trust once a publication lands (sourced, not run): those
# of the newest keyring packages that the tree will serve, in $tmp's
# served-keyring.gpg and served-keys.asc for the files users download
# first; the signing key must be one of them. It reads repository.sh's
# $repo, $stage, $tmp, $key and $url, and its say and fail.
# shellcheck disable=SC2154 # repository.sh's variables, which it names above

# The newest version's file among those of the tree and the stage that
# find's -path PATTERN picks.
newest_of() { # PATTERN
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
# Writes the keys users will trust to $tmp/served-keyring.gpg and
# $tmp/served-keys.asc: the archive keys where the tree serves no keyring
# package yet.
trusted_keys() {
  local keyring_deb release_rpm f held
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
}
