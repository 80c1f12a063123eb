#!/usr/bin/env bash
# Installs the build tree with --prefix and with DESTDIR, checking what
# lands where and that the installed binary runs.
set -euo pipefail
build=$1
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
[ -f "$tmp/prefix/share/man/man1/brevio.1.gz" ] || fail "no man page under --prefix"
runs "$tmp/prefix/bin/brevio"

DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$tmp/dest/usr/bin/brevio" ] || fail "no usr/bin/brevio under DESTDIR"
[ -f "$tmp/dest/usr/share/man/man1/brevio.1.gz" ] || fail "no man page under DESTDIR"

for doc in LICENSE CHANGELOG.md; do
  [ -f "$tmp/dest/usr/share/doc/brevio/$doc" ] || fail "no $doc under DESTDIR"
done
[ ! -e "$tmp/dest/usr/share/doc/brevio/copyright" ] || fail "the package's own files were installed"
echo "install test: prefix and DESTDIR good"
