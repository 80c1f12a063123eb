#!/usr/bin/env bash
# brevio-verify: the statements published in the repository, the audit,
# and the gate with one client's table, against trees served as an
# attacker with the maintainers' key would: apt and dpkg on brand-new
# minbase Debian 12 (apt12) or 13 (apt13); or, through rpm's plugin, rpm,
# dnf 4 or zypper on Debian 12, or dnf 5 on sid, each on a system of its
# own.
#
#   .ci/checks/gate.sh CLIENT
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
[ $# -eq 1 ] || { echo "usage: gate.sh apt12|apt13|rpm|dnf|dnf5|zypper"; exit 2; }
GATE_TEST_CLIENTS=$1 BREVIO_BUILDROOT_PACKAGES=$PWD/build-release/buildroot-packages \
  packaging/verify/gate_test.sh "build-release/counted/$(basename "$release")" build-release/swapped build-repository \
  "$rebuilder_one" "$rebuilder_two"
