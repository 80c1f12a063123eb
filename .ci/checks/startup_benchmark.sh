#!/usr/bin/env bash
# The start-up benchmark, a short run, with the amd64 release binary
# beside.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
release_bin="build-release/amd64-unpacked"
rm -rf "$release_bin"
dpkg-deb -x "$release"/brevio_*_amd64.deb "$release_bin"
bench/startup.sh 50 "$release_bin/usr/bin/brevio"
