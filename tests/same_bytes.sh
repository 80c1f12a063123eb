#!/usr/bin/env bash
# Runs two builds of brevio on the same facts and fails unless they write
# the same bytes. Each argument is a command line (the emulator, if any,
# then the binary). The uptime, the only fact that moves, is pinned by
# binding a fixed /proc/uptime in a private mount namespace.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 'CMD1' 'CMD2'" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '93784.25 1000.00\n' > "$dir/uptime"
unshare --mount --propagation private bash -c '
  set -euo pipefail
  mount --bind "$1/uptime" /proc/uptime
  $2 > "$1/one"
  $3 > "$1/two"
' _ "$dir" "$1" "$2"
if cmp "$dir/one" "$dir/two"; then
  echo "same bytes ($(wc -c < "$dir/one") bytes): $1 | $2"
else
  diff <(od -c "$dir/one") <(od -c "$dir/two") || true
  exit 1
fi
