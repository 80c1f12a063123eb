#!/usr/bin/env bash
# The release made on a brand-new minbase Debian 13 set up with the
# README's release-install line alone, and rebuilt there offline from its
# kept packages: kept in the work folder, to be compared with this
# machine's (compare_releases.sh).
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
rm -rf "$work/debian13"
mkdir -p "$work/debian13"
.ci/fresh_machine.sh --release "$work/debian13/release" trixie ||
  { echo "CI: the release failed on a brand-new Debian 13"; exit 1; }
