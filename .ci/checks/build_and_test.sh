#!/usr/bin/env bash
# One build of the program with warnings as errors, and its tests: the
# Termux variant, a Debian release architecture under qemu-user (whose
# Debian and RPM packages are built and checked, TRIPLET given), the
# sanitizers.
#
#   .ci/checks/build_and_test.sh DIR PRESET [--triplet TRIPLET] [CMAKE-ARG...]
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
dir=$1 preset=$2 triplet=""
shift 2
if [ "${1:-}" = --triplet ]; then triplet=$2; shift 2; fi
rm -rf "$dir"
cmake --preset "$preset" -B "$dir" ${triplet:+-DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake"} "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
in_a_callers_environment ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
if [ -n "$triplet" ] && [ "$*" != -DBREVIO_ANDROID=ON ]; then
  must_register "$dir" debian_package_passes_lintian rpm_package_passes_rpmlint brevio_is_hardened \
    brevio_in_namespaces.prints_the_whole_report_for_fixture_facts
fi
