#!/usr/bin/env bash
# fresh_machine.sh stopped as CI's time limit stops it, with SIGTERM to its
# process group, while mmdebstrap has its mounts in a root it lays: it must
# leave no mount behind and remove its work folder, and the machine's own
# /dev, /proc and /sys, which those mounts show, must be untouched.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "interrupted fresh machine: $*"; exit 1; }
devices=$(ls /dev | sort)
log=$(mktemp)
setsid "$top/.ci/fresh_machine.sh" --deb /dev/null bookworm >"$log" 2>&1 &
pid=$!
work=""
for _ in $(seq 1500); do
  # Its own work folder, which it names first: others may be there too.
  [ -n "$work" ] || work=$(sed -n 's/^fresh machine: work folder //p' "$log" | head -n 1)
  [ -n "$work" ] && grep -q "^$work/" <<<"$(findmnt -rn -o TARGET)" && break
  kill -0 "$pid" 2>/dev/null || { cat "$log"; fail "it ended before mmdebstrap mounted anything"; }
  sleep 0.2
done
mounted=$(findmnt -rn -o TARGET | grep "^$work/" | paste -sd' ')
[ -n "$mounted" ] || { kill -- "-$pid"; fail "mmdebstrap mounted nothing in $work in 5 minutes"; }
kill -TERM -- "-$pid"
status=0
wait "$pid" || status=$?
[ $status -ne 0 ] || fail "it ended 0 though stopped"
left=$(findmnt -rn -o TARGET | grep "^$work/" || true)
[ -z "$left" ] || fail "mounts left behind: $left"
[ ! -e "$work" ] || fail "$work is still there"
[ "$(ls /dev | sort)" = "$devices" ] && [ -c /dev/null ] && [ -r /proc/self/status ] && [ -d /sys/kernel ] ||
  fail "the machine's /dev, /proc or /sys changed"
rm -f "$log"
echo "interrupted fresh machine: stopped while mmdebstrap had $mounted mounted; nothing left mounted, $work removed, /dev as it was"
