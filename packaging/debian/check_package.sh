#!/usr/bin/env bash
# Checks a Debian package as Debian would: its name and fields, exactly the
# files Debian's rules ask for, a binary for the package's architecture
# that needs the C library alone, a Depends that matches the binary's GLIBC
# symbol versions, and, with --lintian, no lintian tag at all. The unpacked
# binary must run (under EMULATOR, if one).
#
#   check_package.sh DEB ARCH MACHINE READELF COMPILER ANDROID_VARIANT [--lintian] [EMULATOR...]
#
# COMPILER is the command, flags and all, that built the binary: its start
# files decide which hardening the binary can have.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "package test: failed: $BASH_COMMAND (line $LINENO)"' ERR
deb=$1 arch=$2 machine=$3 readelf=$4 compiler=$5 android_variant=$6
shift 6
lintian=no
if [ "${1:-}" = --lintian ]; then lintian=yes; shift; fi
top=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package test: $*"; exit 1; }

name=$(basename "$deb")
version=${name#brevio_}
version=${version%%_*}
[ "$name" = "brevio_${version}_${arch}.deb" ] || fail "$name is not named brevio_<version>_$arch.deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brevio ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ "$(field Homepage)" = https://brevio.example/ ] || fail "Homepage is '$(field Homepage)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the file name says $version"
for f in Maintainer Description; do [ -n "$(field $f)" ] || fail "no $f"; done

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort | tr '\n' ' ')
want="./usr/bin/brevio ./usr/share/doc/brevio/changelog.gz ./usr/share/doc/brevio/copyright ./usr/share/man/man1/brevio.1.gz "
[ "$files" = "$want" ] || fail "files are: $files"

dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/brevio
doc=$tmp/root/usr/share/doc/brevio
gzip -t "$tmp/root/usr/share/man/man1/brevio.1.gz" "$doc/changelog.gz" || fail "a compressed file is broken"
head=$(gzip -dc "$doc/changelog.gz")
head=${head%%$'\n'*}
[ "$head" = "brevio ($version) unstable; urgency=medium" ] || fail "changelog starts '$head'"
grep -qx "License: Expat" "$doc/copyright" || fail "copyright has no Expat licence"

"$top/packaging/shipped_binary_check.sh" "$bin" "$machine" "$readelf" "$compiler" "$android_variant" "$@" ||
  fail "the shipped binary is not as it should be"
# The compiler's notes go too, as dh_strip takes them.
if grep -Eq ' \.(comment|note) ' <<<"$("$readelf" -S -W "$bin")"; then fail "binary keeps .comment or .note"; fi

# Natively dpkg-shlibdeps writes Depends and the symbol versions must agree
# with it; in a cross build they are what Depends is made from.
derived=$(cmake -DBINARY="$bin" -DREADELF="$readelf" -P "$top/packaging/debian/libc_depends.cmake" 2>&1)
[ "$(field Depends)" = "$derived" ] || fail "Depends is '$(field Depends)', the symbol versions give '$derived'"

if [ $lintian = yes ]; then
  tags=$(lintian --display-info --pedantic "$deb" 2>/dev/null) || fail "lintian failed: $tags"
  [ -z "$tags" ] || fail "lintian: $tags"
fi
echo "package test: $(basename "$deb") good (Depends: $(field Depends); lintian: $lintian)"
