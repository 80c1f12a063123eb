#!/usr/bin/env bash
# The release made again under the umask of a hardened machine: the
# packages' modes must not follow it. Signatures carry their time: the two
# are compared as the rebuild compares, signatures aside.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
release_line=$(tests/readme_marker.sh release)
rm -rf build-release/again
(umask 077 && $release_line build-release/again)
packaging/release/shared/compare_releases.sh "$release" build-release/again >/dev/null ||
  { packaging/release/shared/compare_releases.sh "$release" build-release/again; echo "CI: two runs differ"; exit 1; }
echo "CI: a second run gave the same bytes for all of $release but the signatures"
