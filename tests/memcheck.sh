#!/usr/bin/env bash
# Runs brevio under valgrind's memcheck: no error, no lost block, and no file
# left open at exit beyond the three standard streams.
#
# brevio starts with only 0, 1 and 2 open. What CTest or a shell leaves open
# would otherwise be reported too: valgrind 3.24 counts every descriptor
# open at exit as an error, inherited or not, and 3.19 reports them without
# failing. With nothing inherited, every descriptor reported beyond the
# standard three is one the program opened, on any valgrind. The report
# goes to stderr, which brevio never writes: a log file would be one more
# descriptor.
set -euo pipefail
# shellcheck disable=SC2034 # read inside the eval below
binary=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT

closes=""
for fd in /proc/$$/fd/*; do
  fd=${fd##*/}
  if [ "$fd" -gt 2 ]; then closes+=" $fd>&-"; fi
done
status=0
eval 'valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --error-exitcode=1 --track-fds=yes "$binary" >/dev/null 2>"$log"' "$closes" || status=$?
cat "$log"
grep -q 'FILE DESCRIPTORS' "$log" || { echo "memcheck: no descriptor report"; exit 1; }
open=$(sed -n 's/.*FILE DESCRIPTORS: \([0-9]*\) open.*/\1/p' "$log" | sed -n 1p)
[ "$open" -le 3 ] || { echo "memcheck: $open descriptors open at exit, not just the standard three"; exit 1; }
[ "$status" -eq 0 ] || { echo "memcheck: exit status $status"; exit 1; }
echo "memcheck: clean"
