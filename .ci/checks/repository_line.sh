#!/usr/bin/env bash
# The README's repository line, as a maintainer runs it on the release.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
repository_line=$(tests/readme_marker.sh repository)
rm -rf build-release/repo
$repository_line
for f in brevio-archive-keyring.gpg RPM-GPG-KEY-brevio brevio.sources brevio.repo deb/dists/stable/InRelease \
    rpm/x86_64/repodata/repomd.xml.asc; do
  [ -s "build-release/repo/$f" ] || { echo "CI: the repository line made no $f"; exit 1; }
done
grep -q 'https://brevio.example/repo/deb' build-release/repo/brevio.sources ||
  { echo "CI: brevio.sources does not name the default URL"; exit 1; }
