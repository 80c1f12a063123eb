#!/usr/bin/env bash
# The brand-new minbase roots that apt_test.sh runs the README's APT lines
# on, laid as tarballs in WORK (and kept there: a later run uses them as
# they are). Laid aside and moved in whole; mmdebstrap takes the format
# from the name.
#
#   lay_roots.sh WORK
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/../../.." && pwd)
. "$top/packaging/debian_mirror.sh"
say() { echo "repository test: $*"; }
fail() { echo "repository test: $*"; exit 1; }
[ -n "${1:-}" ] || { echo "usage: lay_roots.sh WORK"; exit 2; }
mkdir -p "$1"
work=$(cd "$1" && pwd)
mirror=$(debian_mirror)
[ -n "$mirror" ] || fail "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR"
pids=()
mkdir -p "$work/laying"
for suite in bullseye bookworm trixie; do
  [ -s "$work/$suite-minbase.tgz" ] && continue
  { mmdebstrap --variant=minbase --quiet "$suite" "$work/laying/$suite-minbase.tgz" "$mirror" >"$work/$suite.log" 2>&1 &&
    mv "$work/laying/$suite-minbase.tgz" "$work/"; } &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { cat "$work"/*.log; fail "mmdebstrap failed"; }
done
say "roots laid"
