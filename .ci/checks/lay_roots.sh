#!/usr/bin/env bash
# The minbase roots that a check runs its clients or Debian's tools on,
# laid ahead of the release: mostly downloads.
#
#   .ci/checks/lay_roots.sh debian-tools|repository|gate
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
case ${1:-} in
  debian-tools) packaging/debian/check_with_debian_tools.sh --lay-only build-debian-tools ;;
  repository) packaging/repository/tests/lay_roots.sh build-repository ;;
  gate) packaging/verify/gate_test.sh --lay-only build-repository ;;
  *) echo "usage: lay_roots.sh debian-tools|repository|gate"; exit 2 ;;
esac
