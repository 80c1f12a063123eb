#!/usr/bin/env bash
# Runs shellcheck over every shell script of the checkout, the sourced libraries
# (which say their shell in a directive) and CI's own included: an error or
# a warning fails. Those kept on purpose are named where they stand, with
# the reason. The Termux recipe is read as Termux's build-package.sh reads
# it: sourced by bash, which uses the variables it sets.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts=()
while IFS= read -r f; do
  [ -f "$f" ] || continue
  case $f in
    packaging/termux/build.sh) ;;
    *.sh) scripts+=("$f") ;;
    *) if head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$'; then scripts+=("$f"); fi ;;
  esac
done < <(find . \( -path './build*' -o -path ./.git \) -prune -o -type f -print | sed 's|^\./||' | sort)
[ ${#scripts[@]} -gt 20 ] || { echo "shellcheck: found only ${#scripts[@]} scripts"; exit 1; }
status=0
shellcheck --external-sources --severity=warning "${scripts[@]}" || status=1
shellcheck --shell=bash --exclude=SC2034 --severity=warning packaging/termux/build.sh || status=1
[ $status -eq 0 ] || { echo "shellcheck: errors or warnings above"; exit 1; }
echo "shellcheck: ${#scripts[@]} scripts and the Termux recipe, no error or warning"
