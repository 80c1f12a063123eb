# shellcheck shell=bash
# How repository.sh takes a release (sourced, not run): each release folder
# checked, and its packages, the evidence that brevio-verify reads and the
# kept package files staged in $stage, the tree's layout, in $tmp's lists.
# It reads repository.sh's $repo, $tmp, $stage, $key, $archive_keys and
# $release_rpmarchs, and its say and fail.
# shellcheck disable=SC2154 # repository.sh's variables, which it names above

# A package name that can stand as a plain file name: brevio's, and
# brevio-verify's (all, and one .rpm an architecture) and the keyring packages' (all, noarch).
deb_name='^brevio(-verify|-archive-keyring)?_[0-9][0-9A-Za-z.+~]*(-[0-9A-Za-z.+~]+)?_[a-z0-9]+\.deb$'
rpm_name='^brevio(-verify|-release)?-[0-9][0-9A-Za-z.+~_]*-[0-9A-Za-z.+~_]+\.[a-z0-9_]+\.rpm$'

# Checks RELEASE and stages its packages in $stage.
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
