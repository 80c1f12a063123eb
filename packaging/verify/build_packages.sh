#!/usr/bin/env bash
# Makes brevio-verify's packages from a source tree, for each architecture
# given: OUT/brevio-verify_<version>_<debarch>.deb and
# OUT/brevio-verify-<version>-1.<rpmarch>.rpm, with the program and rpm's
# plugin of a build tree of that architecture (TREE/brevio-verify and
# TREE/brevio_verify.so), stripped with that tree's STRIP and OBJDUMP, the
# C library they need read with its READELF; the version is the one
# CMakeLists.txt gives. File times come from SOURCE_DATE_EPOCH (which must
# be set), so two runs give the same bytes. The release runs it in its
# build root beside brevio's own packages.
#
#   packaging/verify/build_packages.sh SOURCE OUT DEBARCH,RPMARCH,TREE,STRIP,OBJDUMP,READELF...
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
fail() { echo "brevio-verify packages: $*" >&2; exit 1; }
[ $# -ge 3 ] || fail "usage: build_packages.sh SOURCE OUT DEBARCH,RPMARCH,TREE,STRIP,OBJDUMP,READELF..."
src=$(cd "$1" && pwd) out=$(cd "$2" && pwd)
shift 2
here=$src/packaging/verify
. "$src/packaging/package_files.sh"
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH must be set: it dates the packages' files"
for tool in dpkg-deb rpmbuild cmake gzip md5sum; do command -v $tool >/dev/null || fail "needs $tool"; done
version=$(sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $src/CMakeLists.txt"
contact="brevio maintainers <maintainers@brevio.example>"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
umask 022

# The .deb of DEBARCH: the program, which is dpkg's hook, and dpkg's
# settings.
make_deb() { # DEBARCH READELF
  local pkg=$tmp/deb-$1 doc depends
  doc=$pkg/usr/share/doc/brevio-verify
  install -d "$pkg/DEBIAN" "$doc" "$pkg/usr/share/man/man1" "$pkg/usr/bin"
  install -m 0755 "$tmp/$1/brevio-verify" "$pkg/usr/bin/brevio-verify"
  # dpkg's settings through a link, not a conffile: a conffile stays after
  # "apt remove", and would have dpkg run a hook that is gone, failing
  # every run until a purge. dpkg skips a link that leads nowhere.
  install -D -m 0644 "$here/dpkg.cfg" "$pkg/usr/share/brevio-verify/dpkg.cfg"
  install -D -m 0644 "$here/lintian-overrides" "$pkg/usr/share/lintian/overrides/brevio-verify"
  install -m 0755 "$here/postrm" "$pkg/DEBIAN/postrm"
  install -d "$pkg/etc/dpkg/dpkg.cfg.d"
  ln -s /usr/share/brevio-verify/dpkg.cfg "$pkg/etc/dpkg/dpkg.cfg.d/brevio-verify"
  # apt's update hook, linked for the same reason.
  install -D -m 0644 "$here/apt.conf" "$pkg/usr/share/brevio-verify/apt.conf"
  install -d "$pkg/etc/apt/apt.conf.d"
  ln -s /usr/share/brevio-verify/apt.conf "$pkg/etc/apt/apt.conf.d/50brevio-verify"
  install -m 0644 "$src/packaging/debian/copyright" "$doc/copyright"
  install -m 0644 "$tmp/changelog.gz" "$doc/changelog.gz"
  install -m 0644 "$tmp/brevio-verify.1.gz" "$pkg/usr/share/man/man1/brevio-verify.1.gz"
  # The first C library that has everything the program calls.
  depends=$(cmake -DBINARY="$tmp/$1/brevio-verify" -DREADELF="$2" -P "$src/packaging/debian/libc_depends.cmake" 2>&1) ||
    fail "$1: $depends"
  sed -e "s/@ARCH@/$1/" -e "s/@LIBC@/$depends/" "$here/control.in" >"$tmp/control-$1"
  build_deb "$pkg" "$tmp/control-$1" "$version" "$out/brevio-verify_${version}_$1.deb"
}
cmake -DFORMAT=debian -DINPUT="$src/CHANGELOG.md" -DOUTPUT="$tmp/changelog.gz" -DPACKAGE=brevio-verify \
  "-DMAINTAINER=$contact" -DGZIP="$(command -v gzip)" -P "$src/packaging/changelog.cmake" >/dev/null
gzip -9n -c "$here/brevio-verify.1" >"$tmp/brevio-verify.1.gz"

# The .rpm of each architecture: the program, and rpm's plugin with the
# macro that loads it.
cmake -DFORMAT=rpm -DINPUT="$src/CHANGELOG.md" -DOUTPUT="$tmp/rpm-changelog" -DPACKAGE=brevio-verify \
  "-DMAINTAINER=$contact" -DRELEASE=1 -P "$src/packaging/changelog.cmake" >/dev/null
made=""
for row in "$@"; do
  IFS=, read -r debarch rpmarch tree strip objdump readelf <<<"$row"
  program=$tree/brevio-verify plugin=$tree/brevio_verify.so
  [ -f "$program" ] && [ -f "$plugin" ] && [ -x "$strip" ] && [ -x "$objdump" ] && [ -x "$readelf" ] ||
    fail "$debarch: no program or plugin in $tree, or no $strip, $objdump or $readelf"
  # Stripped as dh_strip and find-debuginfo strip them: rpm's brp-strip
  # leaves shared objects alone, and no debug package is made.
  mkdir "$tmp/$debarch"
  "$strip" --remove-section=.comment --remove-section=.note -o "$tmp/$debarch/brevio-verify" "$program"
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note -o "$tmp/$debarch/brevio_verify.so" "$plugin"
  make_deb "$debarch" "$readelf"
  rpmtop=$tmp/rpmbuild-$rpmarch
  mkdir -p "$rpmtop/SOURCES"
  # (Modes set, not copied: a checkout made under umask 077 holds 0600 files.)
  install -m 0644 "$here/brevio-verify.1" "$src/LICENSE" "$rpmtop/SOURCES/"
  install -m 0755 "$tmp/$debarch/brevio-verify" "$tmp/$debarch/brevio_verify.so" "$rpmtop/SOURCES/"
  { sed "s/@VERSION@/$version/g" "$here/brevio-verify.rpm.in"; cat "$tmp/rpm-changelog"; } >"$rpmtop/brevio-verify.rpm.in"
  # rpm's own passes over the files, with the tools of the plugin's architecture.
  build_rpm "$rpmtop" "$rpmtop/brevio-verify.rpm.in" "$contact" --target "$rpmarch" \
    --define "__strip $strip" --define "__objdump $objdump" || fail "rpmbuild could not make brevio-verify for $rpmarch"
  cp "$rpmtop/RPMS/$rpmarch/brevio-verify-$version-1.$rpmarch.rpm" "$out/"
  made+="${made:+ }brevio-verify_${version}_$debarch.deb brevio-verify-$version-1.$rpmarch.rpm"
done
echo "$made"
