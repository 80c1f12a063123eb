#!/usr/bin/env bash
# clang-tidy (with the checked-in .clang-tidy) and cppcheck over the
# program's sources, for both variants. Fails on any finding, with the
# findings of clang-tidy 14 to 19 and cppcheck 2.10 to 2.17 alike.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
for variant in OFF ON; do
  build=build-tidy-$variant
  cmake --preset dev -B "$build" -DBREVIO_ANDROID=$variant -DBUILD_TESTING=OFF >/dev/null
  files=(src/probes.cpp src/pieces.cpp src/brevio.cpp)
  [ "$variant" = ON ] && files+=(src/android_passwd.cpp)
  echo "== clang-tidy, BREVIO_ANDROID=$variant"
  clang-tidy --quiet -p "$build" "${files[@]}"
done
echo "== cppcheck"
# Newer cppcheck stops following branches early unless asked not to.
depth=()
if grep -q -- --check-level <<<"$(cppcheck --help)"; then depth=(--check-level=exhaustive); fi
for define in "" -DBREVIO_ANDROID=1; do
  cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr "${depth[@]}" \
    --std=c++17 --language=c++ -q $define -I src src
done
# brevio-verify and rpm's plugin.
cppcheck --enable=warning,style,performance,portability --error-exitcode=1 --inline-suppr "${depth[@]}" \
  --std=c++17 --language=c++ -q -DBREVIO_VERIFY_VERSION='"0"' -I packaging/verify packaging/verify
echo "static analysis: clean"
