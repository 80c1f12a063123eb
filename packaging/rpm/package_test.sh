#!/usr/bin/env bash
# Builds the RPM from a build tree and checks it
# (packaging/rpm/check_package.sh).
#
#   package_test.sh BUILD ARCH MACHINE READELF COMPILER ANDROID_VARIANT [EMULATOR...]
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "rpm package test: failed: $BASH_COMMAND (line $LINENO)"' ERR
build=$1 arch=$2
shift
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# With the umask that dpkg-buildpackage and rpmbuild set: CPack lays out
# the package's folders with the builder's, and 027 would ship them 0750.
umask 022
(cd "$build" && cpack -G RPM -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; echo "rpm package test: cpack failed"; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\([^"]*\)")$/\1/p' "$build/CPackConfig.cmake")
rpm=$tmp/pkg/brevio-${version}-1.${arch}.rpm
[ -f "$rpm" ] || { echo "rpm package test: no $(basename "$rpm"); made: $(ls "$tmp/pkg")"; exit 1; }
"$here/check_package.sh" "$rpm" "$@"
