# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # (what it sets is its callers', what it reads theirs)
# A small release of brevio-verify's own packages with throwaway keys, for
# command_test.sh and bench/gate.sh (sourced, not run): in WORK, the keys
# of the maintainers, two pinned rebuilders and one that no one pinned;
# WORK/release with its .deb and this machine's .rpm, a .buildinfo and SHA256SUMS signed by
# the maintainers' key; and WORK/serve/repo/releases/VERSION with that
# evidence and each rebuilder's statement, kept as WORK/evidence too. Sets
# maintainers, one, two, stranger, version, deb, rpm, release, tree and
# evidence. Needs top, here, work and the release tools' functions.
# What rpm's plugin hands brevio-verify for RPM, as rpm reads its header:
# "ARCH HEADER-SHA256 ALGO:PAYLOAD-DIGEST" (rpm 6 names the payload's tags
# PAYLOADSHA256).
rpm_header_digests() { # RPM
  rpm -qp --nosignature --qf '%{ARCH} %{SHA256HEADER} %{PAYLOADDIGESTALGO}:%{PAYLOADDIGEST}' "$1" 2>/dev/null ||
    rpm -qp --nosignature --qf '%{ARCH} %{SHA256HEADER} %{PAYLOADSHA256ALGO}:%{PAYLOADSHA256}' "$1" 2>/dev/null
}
small_release() {
  export GNUPGHOME=$work/keys
  mkdir -m 700 "$GNUPGHOME"
  for who in maintainers one two stranger; do
    gpg --batch --passphrase '' --quick-gen-key "test $who <$who@brevio.example>" ed25519 sign 1d 2>/dev/null
  done
  fpr() { gpg --batch --with-colons --list-keys "<$1@brevio.example>" | awk -F: '$1 == "fpr" { print $10; exit }'; }
  maintainers=$(fpr maintainers) one=$(fpr one) two=$(fpr two) stranger=$(fpr stranger)

  # The release: brevio-verify's own two packages, a .buildinfo, SHA256SUMS
  # signed by the maintainers' key, and a statement by each rebuilder.
  version=$(sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
  local arch debarch
  arch=$(rpm --eval '%{_arch}') debarch=$(dpkg --print-architecture)
  deb=brevio-verify_${version}_$debarch.deb rpm=brevio-verify-$version-1.$arch.rpm
  release=$work/release
  mkdir "$release"
  # The program and rpm's plugin for this machine, as the release's build
  # trees make them.
  cmake -S "$top" -B "$work/tree" -DBUILD_TESTING=OFF >"$work/tree.log" 2>&1 &&
    cmake --build "$work/tree" --target brevio-verify brevio_verify >>"$work/tree.log" 2>&1 ||
    { cat "$work/tree.log" >&2; return 1; }
  SOURCE_DATE_EPOCH=1700000000 "$here/build_packages.sh" "$top" "$release" \
    "$debarch,$arch,$work/tree,$(command -v strip),$(command -v objdump),$(command -v readelf)" >/dev/null
  "$here/check_packages.sh" "$release/$deb" "$release/$rpm"
  printf 'Format: 1.0\nSource: brevio\nVersion: %s\n' "$version" >"$release/brevio-$version.buildinfo"
  sign_sums() { # FOLDER KEY
    (cd "$1" && sha256sum "$deb" "$rpm" "brevio-$version.buildinfo" >SHA256SUMS)
    gpg --batch --yes --local-user "$2!" --armor --detach-sign -o "$1/SHA256SUMS.asc" "$1/SHA256SUMS"
  }
  sign_sums "$release" "$maintainers"
  tree=$work/serve/repo
  evidence=$tree/releases/$version
  mkdir -p "$evidence/rebuilds"
  cp "$release/SHA256SUMS" "$release/SHA256SUMS.asc" "$release/brevio-$version.buildinfo" "$evidence/"
  for k in "$one" "$two"; do
    write_statement "$k" "$release" "$release" "$evidence/rebuilds/brevio-$version.rebuilt.$k.asc"
  done
  cp -r "$evidence" "$work/evidence"
}
