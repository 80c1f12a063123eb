#!/usr/bin/env bash
# Runs brevio under valgrind's memcheck: no error, no lost block, and no file
# left open at exit beyond the three standard streams.
set -euo pipefail
binary=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
valgrind --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --error-exitcode=1 --track-fds=yes --log-file="$log" "$binary" > /dev/null || status=$?
cat "$log"
[ "$status" -eq 0 ] || { echo "memcheck: exit status $status"; exit 1; }
# valgrind only reports descriptors; it does not fail on them. Those the
# program opened itself carry a stack; inherited ones say so.
opened=$(awk '/Open (file|AF_[A-Z0-9]+ socket) descriptor/ { getline next_line;
  if (next_line !~ /inherited from parent/) n++ } END { print n + 0 }' "$log")
if [ "$opened" -ne 0 ]; then
  echo "memcheck: $opened descriptors opened by the program are still open at exit"; exit 1
fi
grep -q 'FILE DESCRIPTORS' "$log" || { echo "memcheck: no descriptor report"; exit 1; }
echo "memcheck: clean"
