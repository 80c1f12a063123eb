#!/usr/bin/env bash
# The gate's benchmark, a short run: one check of a .deb and of an .rpm over
# loopback, at most 1 s of processor time each (CI's other checks share
# the wall time).
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
bench/gate.sh 10 1
