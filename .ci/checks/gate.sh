#!/usr/bin/env bash
# brevio-verify: the statements published in the repository, the audit,
# and the gate with apt and dpkg on brand-new minbase Debian 12 and 13,
# with dnf 4 in an install root and with dnf 5 in a Debian sid root,
# against trees served as an attacker with the maintainers' key would.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
BREVIO_BUILDROOT_PACKAGES=$PWD/build-release/buildroot-packages \
  packaging/verify/gate_test.sh "build-release/counted/$(basename "$release")" build-release/swapped build-repository \
  "$rebuilder_one" "$rebuilder_two"
