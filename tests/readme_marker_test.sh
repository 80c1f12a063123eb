#!/usr/bin/env bash
# readme_marker.sh on a small tree of pages: each form of a command found
# in README.md or docs/*.md, a missing marker and one given twice refused
# with the marker's name.
set -euo pipefail
helper=$(dirname "$0")/readme_marker.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "readme marker: $*"; exit 1; }
mkdir "$tmp/docs"
cat >"$tmp/README.md" <<'PAGE'
<!-- readme: one -->
    first line
    second line

<!-- readme: fish -->
```fish
echo fish
```
<!-- readme: twice -->
    here
PAGE
cat >"$tmp/docs/guide.md" <<'PAGE'
Text first.

<!-- readme: guide -->
    in the guide
<!-- readme: twice -->
    there
<!-- readme: empty -->

Prose, no command.
PAGE
# FORM NAME | expected output, or "refused: WORDS" for what stderr must hold
while IFS='|' read -r form name expected; do
  status=0
  out=$("$helper" $form "$name" "$tmp" 2>"$tmp/err") || status=$?
  case $expected in
    refused:*)
      [ $status -ne 0 ] || fail "$name was found: $out"
      grep -qF -- "${expected#refused: }" "$tmp/err" || fail "$name: said $(cat "$tmp/err")" ;;
    *)
      [ $status -eq 0 ] || fail "$name: $(cat "$tmp/err")"
      [ "$out" = "$(printf '%b' "$expected")" ] || fail "$name $form gave: $out" ;;
  esac
done <<'CASES'
--line|one|first line
--block|one|first line\nsecond line
--fenced|fish|echo fish
--line|guide|in the guide
--line|twice|refused: <!-- readme: twice --> is given 2 times: README.md docs/guide.md
--line|missing|refused: no <!-- readme: missing --> in README.md or docs/*.md
--line|empty|refused: <!-- readme: empty --> in docs/guide.md is followed by no command
CASES
echo "readme marker: found in either page, refused when missing, given twice or empty"
