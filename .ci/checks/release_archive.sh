#!/usr/bin/env bash
# The release's archive is the dist target's: the same tar, whatever this
# machine's git and zlib make of its compression.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
cmake --build build --target dist >/dev/null
cmp <(gzip -dc "$release/$(basename build/brevio-*.tar.gz)") <(gzip -dc build/brevio-*.tar.gz)
echo "CI: $release's archive is the dist target's"
