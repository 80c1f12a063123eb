#!/usr/bin/env bash
# The release archive and the packages repeat byte for byte: the archive is
# made twice from the commit, then unpacked into two unrelated directories,
# and each copy is built and packaged (Debian, and RPM where rpmbuild is)
# with SOURCE_DATE_EPOCH set to the commit's time. The packages of the two
# builds must be identical.
#
#   packaging/reproducible.sh BUILD   (a configured build tree of this checkout)
#
# A cross build tree's toolchain file is used for the two builds too.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
generators=(DEB)
if command -v rpmbuild >/dev/null; then generators+=(RPM); fi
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
if grep -Eq "^$name/(build[^/]*|bench/out)/" <<<"$listing"; then
  fail "the archive holds build output"
fi

toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct)
for dir in "$tmp/a" "$tmp/elsewhere/b"; do
  mkdir -p "$dir"
  tar -xzf "$archive" -C "$dir"
  src=$dir/$name
  cross=()
  [ -z "$toolchain" ] || cross=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/$(basename "$toolchain")")
  cmake -S "$src" -B "$src/build" -DBUILD_TESTING=OFF "${cross[@]}" >/dev/null
  # No build type given: a release build, as Termux's and the NDK's are.
  grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$src/build/CMakeCache.txt" || fail "no build type did not mean Release"
  cmake --build "$src/build" >/dev/null
  for g in "${generators[@]}"; do (cd "$src/build" && cpack -G "$g" >/dev/null); done
done
made=()
for one in "$tmp"/a/"$name"/build/*.deb "$tmp"/a/"$name"/build/*.rpm; do
  [ -e "$one" ] || continue
  two=$tmp/elsewhere/b/$name/build/$(basename "$one")
  cmp "$one" "$two" || fail "$(basename "$one") differs between the two builds"
  made+=("$(basename "$one") ($(sha256sum <"$one" | cut -c1-16)…)")
done
[ ${#made[@]} -eq ${#generators[@]} ] || fail "made ${#made[@]} packages for ${#generators[@]} formats"
echo "reproducible: $name.tar.gz and ${made[*]} repeat"
