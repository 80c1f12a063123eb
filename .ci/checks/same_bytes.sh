#!/usr/bin/env bash
# Both variants built for TRIPLET write, under its emulator and with the
# guest's own cpuinfo, the same bytes as the x86-64 builds.
#
#   .ci/checks/same_bytes.sh TRIPLET
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
t=$1
emulator=$(cat "build-$t/emulator.txt")
[ -n "$emulator" ] || { echo "CI: build-$t names no emulator"; exit 1; }
guest="$emulator build-$t/tests/guest_cpuinfo"
tests/same_bytes.sh build/brevio "$emulator build-$t/brevio" "$guest"
tests/same_bytes.sh build-android/brevio "$emulator build-$t-android/brevio" "$guest"
