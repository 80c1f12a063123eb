#!/usr/bin/env bash
# The release archive and the Debian package repeat byte for byte: the
# archive is made twice from the commit, then unpacked into two unrelated
# directories, and each copy is built and packaged with SOURCE_DATE_EPOCH
# set to the commit's time. The two packages must be identical.
#
#   tests/reproducible.sh BUILD   (a configured build tree of this checkout)
set -euo pipefail
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "reproducible: $*"; exit 1; }

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\([^"]*\)")$/\1/p' "$build/CPackConfig.cmake")
name=brevio-$version
archive=$build/$name.tar.gz
cmake --build "$build" --target dist >/dev/null
cp "$archive" "$tmp/first.tar.gz"
cmake --build "$build" --target dist >/dev/null
cmp -s "$archive" "$tmp/first.tar.gz" || fail "two archives of one commit differ"
listing=$(tar -tzf "$archive")
grep -qx "$name/CMakeLists.txt" <<<"$listing" || fail "no CMakeLists.txt in $name"
if grep -E "^$name/(build[^/]*|bench/out)/" <<<"$listing" | head -1 | grep -q .; then
  fail "the archive holds build output"
fi

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
for dir in "$tmp/a" "$tmp/elsewhere/b"; do
  mkdir -p "$dir"
  tar -xzf "$archive" -C "$dir"
  src=$dir/$name
  cmake -S "$src" -B "$src/build" -DBUILD_TESTING=OFF >/dev/null
  # No build type given: a release build, as Termux's and the NDK's are.
  grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$src/build/CMakeCache.txt" || fail "no build type did not mean Release"
  cmake --build "$src/build" >/dev/null
  (cd "$src/build" && cpack -G DEB >/dev/null)
done
one=$(ls "$tmp"/a/"$name"/build/*.deb)
two=$(ls "$tmp"/elsewhere/b/"$name"/build/*.deb)
cmp "$one" "$two" || fail "$(basename "$one") differs between the two builds"
echo "reproducible: $name.tar.gz and $(basename "$one") ($(sha256sum <"$one" | cut -c1-16)…) repeat"
