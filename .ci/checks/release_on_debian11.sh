#!/usr/bin/env bash
# The amd64 release package installed with apt on a brand-new minbase
# Debian 11, and run.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
.ci/fresh_machine.sh --deb "$release"/brevio_*_amd64.deb bullseye ||
  { echo "CI: the release package failed on Debian 11"; exit 1; }
