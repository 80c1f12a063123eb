#!/usr/bin/env bash
# Installs the build tree with --prefix and with DESTDIR and, with
# --package, builds and unpacks the Debian package, checking what lands
# where and that the installed binaries run.
set -euo pipefail
build=$1
package=${2:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*"; exit 1; }
runs() { # BINARY
  local out
  out=$("$1" extra args) || fail "$1 exited with $?"
  case $out in *"welcome, "*"uptime"*) ;; *) fail "$1 printed no report";; esac
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
[ -x "$tmp/prefix/bin/brevio" ] || fail "no bin/brevio under --prefix"
[ -f "$tmp/prefix/share/man/man1/brevio.1" ] || fail "no man page under --prefix"
runs "$tmp/prefix/bin/brevio"

DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$tmp/dest/usr/bin/brevio" ] || fail "no usr/bin/brevio under DESTDIR"
[ -f "$tmp/dest/usr/share/man/man1/brevio.1" ] || fail "no man page under DESTDIR"

if [ "$package" != --package ]; then
  echo "install test: prefix and DESTDIR good"
  exit 0
fi

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
arch=$(dpkg --print-architecture)
version=$(grep -o 'set(CPACK_PACKAGE_VERSION "[^"]*")' "$build/CPackConfig.cmake" | cut -d'"' -f2)
deb="$tmp/pkg/brevio_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$tmp/pkg")"
section=$(dpkg-deb -f "$deb" Section)
[ "$section" = utils ] || fail "Section is '$section'"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in libc6*) ;; *) fail "Depends is '$depends'";; esac
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
dpkg-deb -x "$deb" "$tmp/unpacked"
[ -f "$tmp/unpacked/usr/share/man/man1/brevio.1" ] || [ -f "$tmp/unpacked/usr/share/man/man1/brevio.1.gz" ] ||
  fail "no man page in the package"
runs "$tmp/unpacked/usr/bin/brevio"
echo "install test: prefix, DESTDIR and $(basename "$deb") (Depends: $depends) all good"
