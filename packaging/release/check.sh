#!/usr/bin/env bash
# Checks a release folder as its users meet it: exactly the source archive
# and a .deb and an .rpm for every architecture in targets.sh, all in
# SHA256SUMS and matching it, and SHA256SUMS.asc a good signature by
# BREVIO_SIGNING_KEY where that is set (by a key in the keyring otherwise,
# where the file is there). For each architecture:
#   - no binary needs a GLIBC symbol version above the ceiling in targets.sh;
#   - the .deb passes Debian's checks and lintian, the .rpm Fedora's and
#     rpmlint, and installs into an empty root (packaging/*/check_package.sh),
#     both running on Debian 11's C library;
#   - the binary writes the same bytes as REFERENCE, an x86-64 development
#     build, on the same facts, run on that C library.
#
#   packaging/release/check.sh OUT REFERENCE
#
# Debian 11's C libraries are the ones release.sh laid.
set -euo pipefail
trap 'echo "release check: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
out=$(cd "$1" && pwd) reference=$2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$here/targets.sh"
export LC_ALL=C
sysroot=$top/build-release/sysroot-$release_suite
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
say() { echo "release check: $*"; }
fail() { echo "release check: $*"; exit 1; }
[ -f "$sysroot/.packages" ] || fail "no C libraries in $sysroot: run release.sh first"

archive=$(cd "$out" && ls brevio-*.tar.gz)
name=${archive%.tar.gz}
version=${name#brevio-}

# The sums: every file, each once, and nothing else in the folder.
want=("$archive")
for row in "${release_targets[@]}"; do
  read -r debarch _ rpmarch _ <<<"$row"
  want+=("brevio_${version}_$debarch.deb" "brevio-$version-1.$rpmarch.rpm")
done
listed=$(awk '{ print $2 }' "$out/SHA256SUMS" | sort)
[ "$listed" = "$(printf '%s\n' "${want[@]}" | sort)" ] || fail "SHA256SUMS lists: $listed"
present=$(cd "$out" && ls | grep -Evx 'SHA256SUMS(\.asc)?')
[ "$present" = "$listed" ] || fail "the folder holds: $present"
(cd "$out" && sha256sum --check --strict --quiet SHA256SUMS) || fail "a file does not match SHA256SUMS"
say "SHA256SUMS: ${#want[@]} files, all match"

key=${BREVIO_SIGNING_KEY:-}
if [ -n "$key" ] || [ -f "$out/SHA256SUMS.asc" ]; then
  [ -f "$out/SHA256SUMS.asc" ] || fail "no SHA256SUMS.asc"
  status=$(gpg --batch --status-fd 1 --verify "$out/SHA256SUMS.asc" "$out/SHA256SUMS" 2>/dev/null) ||
    fail "SHA256SUMS.asc does not verify"
  signer=$(awk '$2 == "VALIDSIG" { print $NF }' <<<"$status")
  [ -n "$signer" ] || fail "SHA256SUMS.asc holds no valid signature"
  [ -z "$key" ] || [ "${signer^^}" = "${key^^}" ] || fail "SHA256SUMS.asc is signed by $signer, not $key"
  say "SHA256SUMS.asc: a good signature by $signer"
else
  say "SHA256SUMS.asc: none, the release is unsigned"
fi

for row in "${release_targets[@]}"; do
  read -r debarch triplet rpmarch qemu ceiling machine <<<"$row"
  deb=$out/brevio_${version}_$debarch.deb
  rpm=$out/brevio-$version-1.$rpmarch.rpm
  flags=$(sysroot_flags "$sysroot" "$triplet")
  compiler="$triplet-g++ $flags"
  read -ra emulator <<<"$(sysroot_emulator "$sysroot" "$triplet" "$qemu")"

  # The newest symbol version that the binary needs, in both packages.
  mkdir -p "$tmp/$debarch/deb" "$tmp/$debarch/rpm"
  dpkg-deb -x "$deb" "$tmp/$debarch/deb"
  # Through a file: cpio stops reading at its trailer (SIGPIPE for rpm2cpio).
  rpm2cpio "$rpm" >"$tmp/$debarch/payload.cpio"
  (cd "$tmp/$debarch/rpm" && cpio -idm --quiet <"$tmp/$debarch/payload.cpio")
  bin=$tmp/$debarch/deb/usr/bin/brevio
  cmp -s "$bin" "$tmp/$debarch/rpm/usr/bin/brevio" || fail "$debarch: the .deb and the .rpm ship different binaries"
  newest=$("$triplet-readelf" -V -W "$bin" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1)
  [ -n "$newest" ] || fail "$debarch: the binary needs no GLIBC symbol version"
  [ "$(printf '%s\n' "$newest" "$ceiling" | sort -V | tail -n 1)" = "$ceiling" ] ||
    fail "$debarch: the binary needs GLIBC_$newest, above the ceiling GLIBC_$ceiling"
  say "$debarch: the newest symbol is GLIBC_$newest (at most GLIBC_$ceiling)"

  report=$("$top/packaging/debian/check_package.sh" "$deb" "$debarch" "$machine" "$triplet-readelf" "$compiler" \
    OFF --lintian "${emulator[@]}" 2>&1) || fail "$debarch: $report"
  say "$debarch: ${report##*$'\n'}"
  report=$("$top/packaging/rpm/check_package.sh" "$rpm" "$rpmarch" "$machine" "$triplet-readelf" "$compiler" \
    OFF "${emulator[@]}" 2>&1) || fail "$debarch: $report"
  say "$debarch: ${report##*$'\n'}"

  # qemu may answer /proc/cpuinfo itself: a helper for the guest tells what.
  "$triplet-g++" $flags -O2 -fno-exceptions -fno-rtti -Wl,--as-needed -o "$tmp/$debarch/guest_cpuinfo" "$top/tests/guest_cpuinfo.cpp"
  report=$("$top/tests/same_bytes.sh" "$reference" "${emulator[*]} $bin" "${emulator[*]} $tmp/$debarch/guest_cpuinfo" 2>&1) ||
    fail "$debarch: not the same bytes as $reference on $release_suite's C library: $report"
  say "$debarch: $(cut -d: -f1 <<<"$report") as $reference, on $release_suite's C library"
done
say "all good"
