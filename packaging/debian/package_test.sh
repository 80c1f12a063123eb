#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it
# (packaging/debian/check_package.sh).
#
#   package_test.sh BUILD ARCH MACHINE READELF COMPILER ANDROID_VARIANT [--lintian] [EMULATOR...]
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "package test: failed: $BASH_COMMAND (line $LINENO)"' ERR
build=$1 arch=$2
shift
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# With the umask that dpkg-buildpackage and rpmbuild set: CPack lays out
# the package's folders with the builder's, and 027 would ship them 0750.
umask 022
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; echo "package test: cpack failed"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\([^"]*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$tmp/pkg/brevio_${version}_${arch}.deb
[ -f "$deb" ] || { echo "package test: no $(basename "$deb"); made: $(ls "$tmp/pkg")"; exit 1; }
"$here/check_package.sh" "$deb" "$@"
