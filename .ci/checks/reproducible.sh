#!/usr/bin/env bash
# The source archive and the packages repeat byte for byte, built on
# x86-64 and for AArch64.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
packaging/reproducible.sh build
packaging/reproducible.sh build-aarch64-linux-gnu
