#!/usr/bin/env bash
# The release's checks (sums, signatures, symbol ceiling, packages,
# recipes, the same bytes on Debian 11's C library) and the release
# tools' refusals.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
packaging/release/maintainers/check.sh "$release" build/brevio
packaging/release/rebuilders/release_tools_test.sh "$release"
