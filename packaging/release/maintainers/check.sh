#!/usr/bin/env bash
# Checks a release folder as its users meet it: exactly the source archive,
# a .deb and an .rpm for every architecture in targets.sh, brevio-verify's
# .deb and .rpm (packaging/verify/check_packages.sh), with a key the
# repository's brevio-archive-keyring and brevio-release, which must hold
# the key that signed the release, the Debian
# source package and the filled-in Arch and Termux recipes, all in
# SHA256SUMS and matching it, and the .buildroot's kept package files, one
# for every package of the .buildinfo and each in Debian's signed indexes
# (check_kept.sh); SHA256SUMS.asc a good signature by
# BREVIO_SIGNING_KEY where that is set (by a key in the keyring otherwise,
# where the file is there); with a key, the archive's .asc, the .dsc and
# every .rpm signed by it too. The orig archive is the source archive's
# bytes, the recipes carry its checksum, and makepkg builds the AUR recipe
# from the archive, its signature checked (packaging/arch/package_test.sh).
# For each architecture:
#   - no binary needs a GLIBC symbol version above the ceiling in targets.sh;
#   - the .deb passes Debian's checks and lintian, the .rpm Fedora's and
#     rpmlint, and installs into an empty root (packaging/*/check_package.sh),
#     both running on Debian 11's C library;
#   - the binary writes the same bytes as REFERENCE, an x86-64 development
#     build, on the same facts, run on that C library.
#
#   packaging/release/maintainers/check.sh OUT REFERENCE
#
# REFERENCE is the binary of a development build (build/brevio), whose tree
# the Arch check also reads.
# Debian 11's C libraries are the ones release.sh laid.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "release check: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
out=$(cd "$1" && pwd) reference=$2
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
. "$here/../shared/targets.sh"
. "$here/../shared/signing_key.sh"
export LC_ALL=C
# The C libraries and the binaries unpacked here go into compiler flags and
# emulator command lines, which are split into words at blanks: they are
# named from a folder under /tmp, whatever the checkout's and TMPDIR's paths.
tmp=$(mktemp -d /tmp/brevio-check.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
say() { echo "release check: $*"; }
# A failure says why, then which step of docs/releasing.md it stops.
stop() { echo "release check: the release is not fit to upload (docs/releasing.md, step 4)"; exit 1; }
fail() { echo "release check: $*"; stop; }
[ -f "$top/build-roots/sysroot-$release_suite.packages" ] ||
  fail "no C libraries in $top/build-roots/sysroot-$release_suite: run release.sh first"
ln -s "$top/build-roots/sysroot-$release_suite" "$tmp/sysroot"
sysroot=$tmp/sysroot

archive=$(cd "$out" && ls brevio-*.tar.gz)
name=${archive%.tar.gz}
version=${name#brevio-}

key=${BREVIO_SIGNING_KEY:-}
signed=no
if [ -n "$key" ] || [ -f "$out/SHA256SUMS.asc" ]; then signed=yes; fi

# The sums: every file, each once, and nothing else in the folder.
orig=brevio_$version.orig.tar.gz
dsc=brevio_$version-1.dsc
buildinfo=$name.buildinfo
buildroot=$name.buildroot
verify_packages=()
want=("$archive" "$orig" "brevio_$version-1.debian.tar.xz" "$dsc" aur/PKGBUILD aur/.SRCINFO termux/build.sh "$buildinfo" "$buildroot")
keyring_deb=brevio-archive-keyring_${version}_all.deb release_rpm=brevio-release-$version-1.noarch.rpm
[ $signed = no ] || want+=("$archive.asc" "$orig.asc" "$keyring_deb" "$release_rpm")
for row in "${release_targets[@]}"; do
  read -r debarch _ rpmarch _ <<<"$row"
  want+=("brevio_${version}_$debarch.deb" "brevio-$version-1.$rpmarch.rpm" "brevio-verify_${version}_$debarch.deb"
    "brevio-verify-$version-1.$rpmarch.rpm")
  verify_packages+=("$out/brevio-verify_${version}_$debarch.deb" "$out/brevio-verify-$version-1.$rpmarch.rpm")
done
listed=$(awk '{ print $2 }' "$out/SHA256SUMS" | sort)
[ "$listed" = "$(printf '%s\n' "${want[@]}" | sort)" ] || fail "SHA256SUMS lists: $listed"
present=$(cd "$out" && find . -path ./rebuilds -prune -o -type f -printf '%P\n' | grep -Evx 'SHA256SUMS(\.asc)?' | sort)
[ "$present" = "$listed" ] || fail "the folder holds: $present"
(cd "$out" && sha256sum --check --strict --quiet SHA256SUMS) || fail "a file does not match SHA256SUMS"
say "SHA256SUMS: ${#want[@]} files, all match"

# The .buildinfo: every file built, with the sum it had when built (the
# .rpm files and the .dsc before they were signed), and the tools that
# built them, with their versions.
built=$(awk '$1 == "Checksums-Sha256:" { on = 1; next } on && /^ / { print $1, $3; next } { on = 0 }' "$out/$buildinfo" | sort -k2)
[ "$(awk '{ print $2 }' <<<"$built")" = "$(printf '%s\n' "${want[@]}" | grep -Evx "$buildinfo|$buildroot|.*\.asc" | sort)" ] ||
  fail "$buildinfo lists the files: $(awk '{ print $2 }' <<<"$built" | paste -sd' ')"
while read -r sum f; do
  case $f in *.rpm | *.dsc) [ $signed = yes ] && continue ;; esac
  grep -qxF "$sum  $f" "$out/SHA256SUMS" || fail "$buildinfo has another sum for $f than SHA256SUMS"
done <<<"$built"
tools=(cmake dpkg-dev rpm makepkg)
for row in "${release_targets[@]}"; do
  read -r debarch triplet _ <<<"$row"
  [ "$debarch" = amd64 ] && tools+=(g++) || tools+=("g++-$triplet")
  tools+=("libc6-dev-$debarch-cross")
done
# Read as Debian's own tools read a .buildinfo (python3-debian).
unnamed=$(/usr/bin/python3 -c '
import sys
from debian.deb822 import BuildInfo
with open(sys.argv[1]) as f:
    installed = BuildInfo(f).relations["installed-build-depends"]
pinned = {r[0]["name"] for r in installed if len(r) == 1 and (r[0]["version"] or ("",))[0] == "="}
print(" ".join(t for t in sys.argv[2:] if t not in pinned))' "$out/$buildinfo" "${tools[@]}") ||
  fail "python3-debian could not read $buildinfo"
[ -z "$unnamed" ] || fail "$buildinfo's Installed-Build-Depends do not name with '=' versions: $unnamed"
grep -qx ' SOURCE_DATE_EPOCH="[0-9]*"' "$out/$buildinfo" || fail "$buildinfo has no SOURCE_DATE_EPOCH"
say "$buildinfo: ${#want[@]} files less the signatures, itself and $buildroot, and ${#tools[@]} tools with their versions"

# The kept package files: one for every package that the .buildinfo names,
# under the pool's name, each Debian's own (check_kept.sh).
kept=$top/build-release/buildroot-packages
missing=$(/usr/bin/python3 -c '
import sys
from debian.deb822 import BuildInfo
with open(sys.argv[1]) as f:
    installed = BuildInfo(f).relations["installed-build-depends"]
kept = {line.split()[2] for line in open(sys.argv[2])}
for r in installed:
    name, version = r[0]["name"], r[0]["version"][1].split(":", 1)[-1]
    if not any(k.startswith(f"{name}_{version}_") and k.endswith(".deb") for k in kept):
        print(f"{name}_{version}")' "$out/$buildinfo" "$out/$buildroot") || fail "python3-debian could not read $buildinfo"
[ -z "$missing" ] || fail "$buildroot names no file for: $(paste -sd' ' <<<"$missing")"
"$here/../rebuilders/check_kept.sh" "$kept" "$out/$buildroot" | sed 's/^/release check: /' || fail "the kept files are not Debian's own"
say "$buildroot: a file for every package of the .buildinfo, $(awk '{ s += $2 } END { printf "%d MB", s / 1000000 }' "$out/$buildroot") in $kept"

# The signer of a signature (detached, or clearsigned when alone).
# Run in $(...), it says why on standard error and fails, for the caller
# to stop on ("|| stop").
signer_of() { # SIGNATURE [FILE]
  local status key
  if status=$(gpg --batch --status-fd 1 --verify "$@" 2>/dev/null); then
    awk '$2 == "VALIDSIG" { print $NF }' <<<"$status"
    return
  fi
  key=$(awk '$2 == "NO_PUBKEY" { print $3; exit }' <<<"$status")
  if [ -n "$key" ]; then
    echo "release check: $(basename "$1") is signed by key $key, which is not in your keyring: import the signer's public key (gpg --import KEY.asc), then run this again" >&2
  elif grep -q '^\[GNUPG:\] BADSIG ' <<<"$status"; then
    echo "release check: $(basename "$1") is a bad signature: $(basename "${2:-$1}") was changed after it was signed" >&2
  else
    echo "release check: $(basename "$1") does not verify" >&2
  fi
  return 1
}
if [ $signed = yes ]; then
  [ -f "$out/SHA256SUMS.asc" ] || fail "no SHA256SUMS.asc"
  signer=$(signer_of "$out/SHA256SUMS.asc" "$out/SHA256SUMS") || stop
  [ -n "$signer" ] || fail "SHA256SUMS.asc holds no valid signature"
  [ -z "$key" ] || [ "${signer^^}" = "${key^^}" ] || fail "SHA256SUMS.asc is signed by $signer, not $key"
  say "SHA256SUMS.asc: a good signature by $signer"
  for f in "$archive" "$orig" "$dsc"; do
    if [ "$f" = "$dsc" ]; then s=$(signer_of "$out/$f") || stop; else s=$(signer_of "$out/$f.asc" "$out/$f") || stop; fi
    [ "${s^^}" = "${signer^^}" ] || fail "$f is signed by ${s:-no key}, not $signer"
  done
  say "$archive.asc, $orig.asc and $dsc: good signatures by $signer"
  gpg --batch --armor --export "$signer" >"$tmp/key.asc"
  rpm --dbpath "$tmp/rpmdb" --initdb
  rpm --dbpath "$tmp/rpmdb" --import "$tmp/key.asc"
  for rpm in "$out"/brevio-*.rpm; do
    grep -q 'digests signatures OK$' <<<"$(rpm --dbpath "$tmp/rpmdb" -K "$rpm")" ||
      fail "$(basename "$rpm") is not signed by $signer: $(rpm --dbpath "$tmp/rpmdb" -K "$rpm" 2>&1)"
  done
  say "every .rpm: signed by $signer (rpm -K)"
  # What users who upgrade to them will trust must hold the key that signs.
  dpkg-deb --fsys-tarfile "$out/$keyring_deb" >"$tmp/keyring.tar"
  tar -xOf "$tmp/keyring.tar" ./usr/share/keyrings/brevio-archive-keyring.gpg >"$tmp/keyring.gpg"
  rpm2cpio "$out/$release_rpm" >"$tmp/release.cpio"
  mkdir "$tmp/release"
  (cd "$tmp/release" && cpio -idm --quiet <"$tmp/release.cpio")
  # Each holds what it means to and nothing else, folders aside.
  keyring_files=$(tar -tvf "$tmp/keyring.tar" | awk '$1 !~ /^d/ { print $6 }' | sort | paste -sd' ')
  [ "$keyring_files" = "./usr/share/doc/brevio-archive-keyring/changelog.gz ./usr/share/doc/brevio-archive-keyring/copyright ./usr/share/keyrings/brevio-archive-keyring.gpg ./usr/share/lintian/overrides/brevio-archive-keyring" ] ||
    fail "$keyring_deb holds other files than it should: $keyring_files"
  release_files=$(cd "$tmp/release" && find . ! -type d | sed 's#^\./usr/share/\(doc\|licenses\)/brevio-release[^/]*/#./usr/share/\1/brevio-release/#' | sort | paste -sd' ')
  [ "$release_files" = "./etc/pki/rpm-gpg/RPM-GPG-KEY-brevio ./etc/yum.repos.d/brevio.repo ./etc/zypp/repos.d/brevio.repo ./usr/share/doc/brevio-release/README.brevio-release ./usr/share/licenses/brevio-release/LICENSE" ] ||
    fail "$release_rpm holds other files than it should: $release_files"
  for held in "$keyring_deb:$tmp/keyring.gpg" "$release_rpm:$tmp/release/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio"; do
    keys=$(keyfile_fingerprints "${held#*:}")
    grep -qx "${signer^^}" <<<"$keys" || fail "${held%%:*} does not hold $signer, which signed the release: it holds $(paste -sd' ' <<<"$keys")"
  done
  say "$keyring_deb and $release_rpm: they hold $signer; brevio-release names $(sed -n 's|^baseurl=\(.*\)/rpm/\$basearch$|\1|p' "$tmp/release/etc/yum.repos.d/brevio.repo")"
  export BREVIO_RPM_KEY=$tmp/key.asc
else
  say "SHA256SUMS.asc: none, the release is unsigned"
fi

# The source package and the recipes are made of this very archive.
cmp -s "$out/$archive" "$out/$orig" || fail "$orig is not the bytes of $archive"
sum=$(sha256sum "$out/$archive" | cut -d' ' -f1)
grep -q "^ $(sha256sum "$out/$orig" | cut -d' ' -f1) [0-9]* $orig\$" "$out/$dsc" || fail "$dsc does not list $orig"
grep -qx "TERMUX_PKG_SHA256=\"$sum\"" "$out/termux/build.sh" || fail "termux/build.sh lacks the archive's checksum"
grep -qx "TERMUX_PKG_VERSION=\"$version\"" "$out/termux/build.sh" || fail "termux/build.sh is not for $version"
grep -qxF "	sha256sums = $sum" "$out/aur/.SRCINFO" || fail "aur/.SRCINFO lacks the archive's checksum"
if [ $signed = yes ]; then
  grep -qxF "	validpgpkeys = ${signer^^}" "$out/aur/.SRCINFO" || fail "aur/.SRCINFO names no key $signer"
fi
say "$orig, the .dsc and the recipes: the archive's bytes and checksum"
report=$("$top/packaging/arch/package_test.sh" "$(dirname "$reference")" "Advanced Micro Devices X86-64" readelf g++ "$out" 2>&1) ||
  fail "the AUR recipe: $report"
say "aur/PKGBUILD: ${report##*: }"
report=$("$top/packaging/verify/check_packages.sh" "${verify_packages[@]}" 2>&1) || fail "brevio-verify: $report"
say "${report#brevio-verify packages: }"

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
  # brevio-verify's program and rpm's plugin, as old a C library as brevio,
  # and no C++ runtime: the program answers on the release suite's.
  mkdir -p "$tmp/$debarch/verify-deb" "$tmp/$debarch/verify-rpm"
  dpkg-deb -x "$out/brevio-verify_${version}_$debarch.deb" "$tmp/$debarch/verify-deb"
  rpm2cpio "$out/brevio-verify-$version-1.$rpmarch.rpm" >"$tmp/$debarch/verify.cpio"
  (cd "$tmp/$debarch/verify-rpm" && cpio -idm --quiet <"$tmp/$debarch/verify.cpio")
  program=$tmp/$debarch/verify-deb/usr/bin/brevio-verify
  cmp -s "$program" "$tmp/$debarch/verify-rpm/usr/bin/brevio-verify" ||
    fail "$debarch: brevio-verify's .deb and .rpm ship different programs"
  for elf in "$program" "$(find "$tmp/$debarch/verify-rpm" -name brevio_verify.so)"; do
    versions=$("$triplet-readelf" -V -W "$elf")
    newest=$(sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' <<<"$versions" | sort -V | tail -n 1)
    [ "$(printf '%s\n' "$newest" "$ceiling" | sort -V | tail -n 1)" = "$ceiling" ] ||
      fail "$debarch: $(basename "$elf") needs GLIBC_$newest, above the ceiling GLIBC_$ceiling"
    ! grep -Eq 'Name: (GLIBCXX|CXXABI)_' <<<"$versions" || fail "$debarch: $(basename "$elf") needs the C++ runtime"
  done
  said=$("${emulator[@]}" "$program" --version 2>&1) || fail "$debarch: brevio-verify does not run on $release_suite's C library: $said"
  [ "$said" = "brevio-verify $version" ] || fail "$debarch: brevio-verify --version says: $said"
  say "$debarch: brevio-verify and rpm's plugin need at most GLIBC_$ceiling and no C++ runtime; the program runs on $release_suite's C library"

  report=$("$top/packaging/debian/check_package.sh" "$deb" "$debarch" "$machine" "$triplet-readelf" "$compiler" \
    OFF --lintian "${emulator[@]}" 2>&1) || fail "$debarch: $report"
  say "$debarch: ${report##*$'\n'}"
  report=$("$top/packaging/rpm/check_package.sh" "$rpm" "$rpmarch" "$machine" "$triplet-readelf" "$compiler" \
    OFF "${emulator[@]}" 2>&1) || fail "$debarch: $report"
  say "$debarch: ${report##*$'\n'}"

  # qemu may answer /proc/cpuinfo itself: a helper for the guest tells what.
  "$triplet-g++" $flags -O2 -fno-exceptions -fno-rtti -Wl,--as-needed -o "$tmp/$debarch/guest_cpuinfo" "$top/tests/guest_cpuinfo.cpp"
  report=$("$top/tests/same_bytes.sh" "$(printf '%q' "$reference")" "$(printf '%q ' "${emulator[@]}" "$bin")" \
    "$(printf '%q ' "${emulator[@]}" "$tmp/$debarch/guest_cpuinfo")" 2>&1) ||
    fail "$debarch: not the same bytes as $reference on $release_suite's C library: $report"
  say "$debarch: $(cut -d: -f1 <<<"$report") as $reference, on $release_suite's C library"
done
say "all good"
