#!/usr/bin/env bash
# Runs two builds of brevio on the same facts and fails unless they write
# the same bytes. Each argument is a command line as a shell reads it,
# quotes and all (the emulator, if any, then the binary). The uptime, the
# only fact that moves, is pinned by binding a fixed /proc/uptime in a
# private mount namespace.
#
# An emulator may answer the guest's /proc/cpuinfo with a text of its own.
# GUEST_CPUINFO, a command that prints what the second build's guest sees,
# then gives that text to both runs, bound over /proc/cpuinfo.
#
#   tests/same_bytes.sh 'CMD1' 'CMD2' ['GUEST_CPUINFO']
set -euo pipefail
[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 'CMD1' 'CMD2' ['GUEST_CPUINFO']" >&2; exit 2; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '93784.25 1000.00\n' > "$dir/uptime"
if [ $# -eq 3 ]; then eval "$3" > "$dir/cpuinfo"; else cat /proc/cpuinfo > "$dir/cpuinfo"; fi
unshare --mount --propagation private bash -c '
  set -euo pipefail
  mount --bind "$1/uptime" /proc/uptime
  mount --bind "$1/cpuinfo" /proc/cpuinfo
  eval "$2" > "$1/one"
  eval "$3" > "$1/two"
' _ "$dir" "$1" "$2"
if cmp "$dir/one" "$dir/two"; then
  echo "same bytes ($(wc -c < "$dir/one") bytes): $1 | $2"
else
  diff <(od -c "$dir/one") <(od -c "$dir/two") || true
  exit 1
fi
