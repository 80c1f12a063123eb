#!/usr/bin/env bash
# Prints the command that follows "<!-- readme: NAME -->" in README.md or
# in one of docs/*.md, so that CI and the tests run what the pages show,
# wherever it stands. Fails, naming the marker, when no page has it or two
# places give it.
#
#   readme_marker.sh [--line | --block | --fenced] NAME [TOP]
#
#   --line    the first line indented by four spaces after the marker (the default)
#   --block   every such line up to the first that is not
#   --fenced  the text inside the ``` fence after the marker
#
# The indentation is taken off. TOP is the checkout (the one that holds
# this script, unless given).
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
form=--line
case ${1:-} in --line | --block | --fenced) form=$1; shift ;; esac
[ $# -ge 1 ] || { echo "usage: readme_marker.sh [--line | --block | --fenced] NAME [TOP]" >&2; exit 2; }
name=$1
top=${2:-$(cd "$(dirname "$0")/.." && pwd)}
mark="<!-- readme: $name -->"

pages=("$top/README.md")
for page in "$top"/docs/*.md; do [ -f "$page" ] && pages+=("$page"); done
found=()
for page in "${pages[@]}"; do
  count=$(grep -cxF -- "$mark" "$page" || true)
  for ((i = 0; i < count; i++)); do found+=("${page#"$top"/}"); done
done
[ ${#found[@]} -gt 0 ] || { echo "readme: no $mark in README.md or docs/*.md" >&2; exit 1; }
[ ${#found[@]} -eq 1 ] || { echo "readme: $mark is given ${#found[@]} times: ${found[*]}" >&2; exit 1; }

text=$(awk -v mark="$mark" -v form="$form" '
  !found { if ($0 == mark) found = 1; next }
  # The command stands right after the marker, blank lines aside.
  !started && /^$/ { next }
  !started && !/^    [^ ]/ && !/^```/ { exit }
  { started = 1 }
  form == "--line" && /^    [^ ]/ { sub(/^    /, ""); print; exit }
  form == "--block" && /^    / { sub(/^    /, ""); print; next }
  form == "--block" { exit }
  form == "--fenced" && /^```/ { if (inside) exit; inside = 1; next }
  form == "--fenced" && inside { print }' "$top/${found[0]}")
[ -n "$text" ] || { echo "readme: $mark in ${found[0]} is followed by no command" >&2; exit 1; }
printf '%s\n' "$text"
