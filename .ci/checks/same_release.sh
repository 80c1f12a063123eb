#!/usr/bin/env bash
# Another run's release has the same bytes as this machine's, signatures
# aside.
#
#   .ci/checks/same_release.sh WHERE-IT-WAS-MADE FOLDER
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
other=$2
case $other in /*) ;; *) other=$work/$other ;; esac
packaging/release/shared/compare_releases.sh "$release" "$other" ||
  { echo "CI: the release made $1 differs from this machine's"; exit 1; }
