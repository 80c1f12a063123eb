#!/usr/bin/env bash
# Why tests were skipped: the reason each skipped test gave, read from the
# last CTest run in a build tree (CTest itself prints only "Skipped").
#
#   tests/why_skipped.sh [BUILD]   (default: build)
set -euo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
[ -f "$log" ] || { echo "no test run in ${1:-build} yet: run ctest there first"; exit 1; }
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); n = 0; out = 0; next }
  /^Output:$/ { out = 1; next }
  /^<end of output>$/ { out = 0; next }
  out && !/^-+$/ { lines[++n] = $0; next }
  /^Skip regular expression found/ {
    skipped++
    printf "%s\n", name
    # GoogleTest writes "FILE:LINE: Skipped", the reason, then "[  SKIPPED ]".
    reason = 0
    for (i = 1; i <= n; i++) {
      if (lines[i] ~ /: Skipped$/) { reason = 1; continue }
      if (lines[i] ~ /^\[  SKIPPED \]/) reason = 0
      if (reason) printf "    %s\n", lines[i]
    }
  }
  END { if (!skipped) print "no test was skipped in the last run" }
' "$log"
