#!/usr/bin/env bash
# brevio-verify: the statements published in the repository, the audit,
# and the gate with apt and dpkg on brand-new minbase Debian 12 and 13,
# and through rpm's plugin with rpm, dnf 4 and zypper on Debian 12 and
# dnf 5 on sid, each on a system of its own,
# against trees served as an attacker with the maintainers' key would.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
BREVIO_BUILDROOT_PACKAGES=$PWD/build-release/buildroot-packages \
  packaging/verify/gate_test.sh "build-release/counted/$(basename "$release")" build-release/swapped build-repository \
  "$rebuilder_one" "$rebuilder_two"
