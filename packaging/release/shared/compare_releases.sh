#!/usr/bin/env bash
# Compares two release folders file by file, as two builds of one commit
# must match: every file byte for byte but the signatures. The .asc files
# are signatures and are not compared; the .rpm files are compared
# without their signature header (what rpmsign writes), the .dsc without its armour and without the
# line of the orig archive's signature, the .buildinfo without the lines
# of the .dsc (which names that signature), SHA256SUMS without the lines
# of all these files, but with the same names: a release whose sums leave
# a file out is not its rebuild's, which lists all it made. Prints "same: FILE" or "different: FILE" for each, and
# exits non-zero naming every file that differs.
#
#   compare_releases.sh FIRST SECOND
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
usage="usage: compare_releases.sh FIRST SECOND (two release folders)"
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
for folder in "$1" "$2"; do
  [ -d "$folder" ] || { echo "$usage: no release folder $folder" >&2; exit 2; }
done
first=$(realpath "$1") second=$(realpath "$2")
export LC_ALL=C

. "$(dirname "$0")/release_files.sh"
same() { # FILE
  local a=$first/$1 b=$second/$1
  case $1 in
    *.rpm) local sums; sums=$(statement_sum "$a" "$b") && [ "$(sed -n 1p <<<"$sums")" = "$(sed -n 2p <<<"$sums")" ] ;;
    *.dsc) cmp -s <(unarmoured "$a" | grep -v '\.asc$') <(unarmoured "$b" | grep -v '\.asc$') ;;
    *.buildinfo) cmp -s <(grep -v '\.dsc$' "$a") <(grep -v '\.dsc$' "$b") ;;
    SHA256SUMS) cmp -s <(awk '{ print $2 }' "$a" | sort) <(awk '{ print $2 }' "$b" | sort) &&
      cmp -s <(grep -Ev '\.(rpm|dsc|asc|buildinfo)$' "$a") <(grep -Ev '\.(rpm|dsc|asc|buildinfo)$' "$b") ;;
    *) cmp -s "$a" "$b" ;;
  esac
}

listing() { (cd "$1" && find . -type f -printf '%P\n'); }
files=$({ listing "$first"; listing "$second"; } | sort -u)
differ=()
while IFS= read -r f; do
  if [[ $f == *.asc ]]; then
    echo "signature: $(shown "$f") (not compared)"
  elif [ ! -f "$first/$f" ] || [ ! -f "$second/$f" ]; then
    echo "different: $(shown "$f") (only in $([ -f "$first/$f" ] && echo "$first" || echo "$second"))"
    differ+=("$(shown "$f")")
  elif same "$f"; then
    echo "same: $(shown "$f")"
  else
    echo "different: $(shown "$f")"
    differ+=("$(shown "$f")")
  fi
done <<<"$files"
if [ ${#differ[@]} -gt 0 ]; then
  echo "compare: ${#differ[@]} file(s) differ: ${differ[*]}" >&2
  exit 1
fi
echo "compare: $(listing "$first" | grep -vc '\.asc$') files the same"
