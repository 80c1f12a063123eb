# shellcheck shell=bash
# The tree's signed indexes (sourced, not run), made once its packages are
# in place: APT's dists/stable/ and each architecture's rpm-md repodata/,
# each file by rename and the signed top files last. It reads
# repository.sh's $repo, $tmp, $key and $rpmarchs, targets.sh's
# $release_targets, signing_key.sh's $signing_digest, and publication.sh's
# put, remember and drop_unnamed.
# shellcheck disable=SC2154 # repository.sh's variables, which it names above

# APT: the indexes in place, each by rename, their copies by hash made by
# apt-ftparchive; Release, Release.gpg and, last, InRelease.
apt_indexes() {
  local debarchs=() row debarch dists arch dir releases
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
}

# RPM: createrepo_c for each architecture beside the tree, gzip for yum
# and dnf of every age; its files (named by their digests) join the
# folder's, then repomd.xml.asc and, last, repomd.xml.
rpm_indexes() {
  local rpmarch dir out f name repomds alias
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
}
