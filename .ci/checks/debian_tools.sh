#!/usr/bin/env bash
# sbuild on Debian 12 and 13, autopkgtest, lintian, piuparts and uscan on
# the source packages of the first release and of the second (a changelog
# of two entries), as on a workstation, where another user's
# range comes first in /etc/subuid and /etc/subgid: copies with such a
# line first, bound over them in a mount namespace of the check's own.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
workstation_ids=$(mktemp -d)
trap 'rm -rf "$workstation_ids"' EXIT
for ids in subuid subgid; do
  start=$(awk -F: '$2 + $3 > end { end = $2 + $3 } END { print (end > 100000 ? end : 100000) }' "/etc/$ids")
  { echo "brevio-workstation:$start:65536"; cat "/etc/$ids"; } >"$workstation_ids/$ids"
done
# The first release, then the second (second_release.sh), each checked
# by the tools of the checkout it was made from, as its maintainer would.
for made in "$release" "$second_release"; do
  tools=packaging/debian/check_with_debian_tools.sh
  [ "$made" = "$release" ] || tools=${made%/build-release/*}/$tools
  log=$(mktemp)
  status=0
  unshare --mount --propagation private -- bash -c 'mount --bind "$1/subuid" /etc/subuid && mount --bind "$1/subgid" /etc/subgid &&
    shift && exec "$@"' _ "$workstation_ids" "$tools" "$made" "$PWD/build-debian-tools" \
    >"$log" 2>&1 || status=$?
  cat "$log"
  [ "$status" -eq 0 ] || { rm -f "$log"; echo "CI: Debian's tools failed on $(basename "$made")"; exit 1; }
  grep -q "^debian tools: another user's range comes before root's" "$log" ||
    { rm -f "$log"; echo "CI: Debian's tools were not checked with another user's range first"; exit 1; }
  rm -f "$log"
done
