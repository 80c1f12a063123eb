#!/usr/bin/env bash
# Makes brevio-verify's packages from a source tree: OUT/brevio-verify_<version>_all.deb,
# and OUT/brevio-verify-<version>-1.<rpmarch>.rpm for each RPMARCH given,
# with rpm's plugin (the brevio_verify module of a build tree of that
# architecture) stripped with that tree's STRIP and OBJDUMP; the version is
# the one CMakeLists.txt gives. File times come from SOURCE_DATE_EPOCH
# (which must be set), so two runs give the same bytes. The release runs it
# in its build root beside brevio's own packages.
#
#   packaging/verify/build_packages.sh SOURCE OUT [RPMARCH,PLUGIN,STRIP,OBJDUMP...]
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
fail() { echo "brevio-verify packages: $*" >&2; exit 1; }
[ $# -ge 2 ] || fail "usage: build_packages.sh SOURCE OUT [RPMARCH,PLUGIN,STRIP,OBJDUMP...]"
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

# The .deb: the command, its library, dpkg's hook and its settings.
pkg=$tmp/deb
doc=$pkg/usr/share/doc/brevio-verify
install -d "$pkg/DEBIAN" "$doc" "$pkg/usr/share/man/man1"
install -D -m 0755 "$here/brevio-verify" "$pkg/usr/bin/brevio-verify"
install -D -m 0644 "$here/statement_check.sh" "$pkg/usr/share/brevio-verify/statement_check.sh"
install -D -m 0755 "$here/dpkg-gate" "$pkg/usr/libexec/brevio-verify/dpkg-gate"
install -D -m 0644 "$here/dpkg_gate.py" "$pkg/usr/share/brevio-verify/dpkg_gate.py"
# dpkg's settings through a link, not a conffile: a conffile stays after
# "apt remove", and would have dpkg run a hook that is gone, failing
# every run until a purge. dpkg skips a link that leads nowhere.
install -D -m 0644 "$here/dpkg.cfg" "$pkg/usr/share/brevio-verify/dpkg.cfg"
install -D -m 0644 "$here/lintian-overrides" "$pkg/usr/share/lintian/overrides/brevio-verify"
install -d "$pkg/etc/dpkg/dpkg.cfg.d"
ln -s /usr/share/brevio-verify/dpkg.cfg "$pkg/etc/dpkg/dpkg.cfg.d/brevio-verify"
install -m 0644 "$src/packaging/debian/copyright" "$doc/copyright"
cmake -DFORMAT=debian -DINPUT="$src/CHANGELOG.md" -DOUTPUT="$doc/changelog.gz" -DPACKAGE=brevio-verify \
  "-DMAINTAINER=$contact" -DGZIP="$(command -v gzip)" -P "$src/packaging/changelog.cmake" >/dev/null
chmod 0644 "$doc/changelog.gz"
gzip -9n -c "$here/brevio-verify.1" >"$pkg/usr/share/man/man1/brevio-verify.1.gz"
chmod 0644 "$pkg/usr/share/man/man1/brevio-verify.1.gz"
build_deb "$pkg" "$here/control.in" "$version" "$out/brevio-verify_${version}_all.deb"

# An .rpm for each architecture: the command, and rpm's plugin with the
# macro that loads it and the program it runs.
cmake -DFORMAT=rpm -DINPUT="$src/CHANGELOG.md" -DOUTPUT="$tmp/rpm-changelog" -DPACKAGE=brevio-verify \
  "-DMAINTAINER=$contact" -DRELEASE=1 -P "$src/packaging/changelog.cmake" >/dev/null
made="brevio-verify_${version}_all.deb"
for row in "$@"; do
  IFS=, read -r rpmarch plugin strip objdump <<<"$row"
  [ -f "$plugin" ] && [ -x "$strip" ] && [ -x "$objdump" ] || fail "$rpmarch: no plugin at $plugin, or no $strip or $objdump"
  rpmtop=$tmp/rpmbuild-$rpmarch
  mkdir -p "$rpmtop/SOURCES"
  # (Modes set, not copied: a checkout made under umask 077 holds 0600 files.)
  install -m 0644 "$here/brevio-verify" "$here/statement_check.sh" "$here/brevio-verify.1" "$src/LICENSE" "$rpmtop/SOURCES/"
  # Stripped here as find-debuginfo strips a library: rpm's brp-strip
  # leaves shared objects to it, and no debug package is made.
  "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note -o "$rpmtop/SOURCES/brevio_verify.so" "$plugin"
  { sed "s/@VERSION@/$version/g" "$here/brevio-verify.rpm.in"; cat "$tmp/rpm-changelog"; } >"$rpmtop/brevio-verify.rpm.in"
  # rpm's own passes over the files, with the tools of the plugin's architecture.
  build_rpm "$rpmtop" "$rpmtop/brevio-verify.rpm.in" "$contact" --target "$rpmarch" \
    --define "__strip $strip" --define "__objdump $objdump" || fail "rpmbuild could not make brevio-verify for $rpmarch"
  cp "$rpmtop/RPMS/$rpmarch/brevio-verify-$version-1.$rpmarch.rpm" "$out/"
  made+=" brevio-verify-$version-1.$rpmarch.rpm"
done
echo "$made"
