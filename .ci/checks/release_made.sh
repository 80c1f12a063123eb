#!/usr/bin/env bash
# The release command (docs/releasing.md), signed with the throwaway key:
# it passes and prints no "failed". Its release is the one the other
# checks look at.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
release_line=$(tests/readme_marker.sh release)
rm -rf build-release
release_log=$(mktemp)
$release_line >"$release_log" 2>&1 || { cat "$release_log"; rm -f "$release_log"; echo "CI: the release failed"; exit 1; }
cat "$release_log"
! grep -qi 'failed' "$release_log" || { rm -f "$release_log"; echo "CI: the release passed and printed \"failed\""; exit 1; }
rm -f "$release_log"
