#!/usr/bin/env bash
# Compares two release folders file by file, as two builds of one commit
# must match: every file byte for byte but the signatures. The .asc files
# are signatures and are not compared; the .rpm files are compared
# without their signature header (what rpmsign writes), the .dsc without its armour and without the
# line of the orig archive's signature, the .buildinfo without the lines
# of the .dsc (which names that signature), SHA256SUMS without the lines
# of all these files. Prints "same: FILE" or "different: FILE" for each, and
# exits non-zero naming every file that differs.
#
#   compare_releases.sh FIRST SECOND
set -euo pipefail
usage="usage: compare_releases.sh FIRST SECOND (two release folders)"
[ $# -eq 2 ] || { echo "$usage" >&2; exit 2; }
for folder in "$1" "$2"; do
  [ -d "$folder" ] || { echo "$usage: no release folder $folder" >&2; exit 2; }
done
first=$(realpath "$1") second=$(realpath "$2")
export LC_ALL=C

# A clearsigned file's text, its dash-escaping undone; other files as they are.
unarmoured() { # FILE
  awk 'NR == 1 && $0 == "-----BEGIN PGP SIGNED MESSAGE-----" { signed = 1; header = 1; next }
    signed && header { if ($0 == "") header = 0; next }
    signed && $0 == "-----BEGIN PGP SIGNATURE-----" { exit }
    { sub(/^- /, ""); print }' "$1"
}
# An .rpm without its signature header: the lead, then the header and the
# payload that the signatures cover. The signature header is 16 bytes, 16
# an entry and its data, padded to 8.
unsigned_rpm() { # FILE
  local header entries size
  header=$(od -An -tu4 --endian=big -j 104 -N 8 "$1") || return 1
  read -r entries size <<<"$header"
  [ -n "$size" ] || return 1
  head -c 96 "$1"
  tail -c +$((96 + (16 + 16 * entries + size + 7) / 8 * 8 + 1)) "$1"
}
same() { # FILE
  local a=$first/$1 b=$second/$1
  case $1 in
    *.rpm) cmp -s <(unsigned_rpm "$a") <(unsigned_rpm "$b") ;;
    *.dsc) cmp -s <(unarmoured "$a" | grep -v '\.asc$') <(unarmoured "$b" | grep -v '\.asc$') ;;
    *.buildinfo) cmp -s <(grep -v '\.dsc$' "$a") <(grep -v '\.dsc$' "$b") ;;
    SHA256SUMS) cmp -s <(grep -Ev '\.(rpm|dsc|asc|buildinfo)$' "$a") <(grep -Ev '\.(rpm|dsc|asc|buildinfo)$' "$b") ;;
    *) cmp -s "$a" "$b" ;;
  esac
}

listing() { (cd "$1" && find . -type f -printf '%P\n'); }
files=$({ listing "$first"; listing "$second"; } | sort -u)
differ=()
while IFS= read -r f; do
  if [[ $f == *.asc ]]; then
    echo "signature: $f (not compared)"
  elif [ ! -f "$first/$f" ] || [ ! -f "$second/$f" ]; then
    echo "different: $f (only in $([ -f "$first/$f" ] && echo "$first" || echo "$second"))"
    differ+=("$f")
  elif same "$f"; then
    echo "same: $f"
  else
    echo "different: $f"
    differ+=("$f")
  fi
done <<<"$files"
if [ ${#differ[@]} -gt 0 ]; then
  echo "compare: ${#differ[@]} file(s) differ: ${differ[*]}" >&2
  exit 1
fi
echo "compare: $(listing "$first" | grep -vc '\.asc$') files the same"
