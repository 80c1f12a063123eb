#!/usr/bin/env bash
# Raises brevio's version to VERSION in every file of the checkout that
# holds it: CMakeLists.txt (which the packages take it from), the .TH
# lines of brevio's and brevio-verify's man pages, the Arch and Termux
# recipes, and CHANGELOG.md, whose
# "## Unreleased" heading becomes "## VERSION — <today, UTC>". It refuses a
# version that is not newer than the one there, and a changelog with
# nothing under "## Unreleased", and then changes nothing.
#
# With --first, for the first release of all, the version stays the one
# the tree holds, and its changelog entry, never released, takes the notes
# under "## Unreleased" and today's date; the man pages take today's date.
#
#   packaging/release/maintainers/new_version.sh VERSION | --first
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/../../.." && pwd)
fail() { echo "new version: $*" >&2; exit 1; }
[ $# -eq 1 ] || fail "usage: packaging/release/maintainers/new_version.sh VERSION | --first"
old=$(sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$old" ] || fail "CMakeLists.txt has no project(brevio VERSION ...) line"
first=no
if [ "$1" = --first ]; then
  first=yes new=$old
  [ ! -e "$top/build-release/brevio-$old/SHA256SUMS.asc" ] ||
    fail "$old was released already (build-release/brevio-$old/): give the next version"
else
  new=$1
  [[ $new =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || fail "$new is not a version: numbers and dots, as CMake's project() takes them (0.2.0)"
  [ "$new" != "$old" ] && [ "$(printf '%s\n%s\n' "$old" "$new" | sort -V | tail -n 1)" = "$new" ] ||
    fail "$new is not newer than $old, the version now (for the first release of all: --first)"
fi
today=$(date -u +%F)

# Every change is made in copies first, and each copy checked: a file that
# no longer has the line looked for stops it before anything is moved in.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
changed=()
change() { # FILE SED-SCRIPT CHECK-REGEX
  mkdir -p "$tmp/$(dirname "$1")"
  sed -e "$2" "$top/$1" >"$tmp/$1"
  grep -qE -- "$3" "$tmp/$1" || fail "$1: no line to raise to $new"
  changed+=("$1")
}
change CMakeLists.txt "s/^project(brevio VERSION $old\$/project(brevio VERSION $new/" "^project\\(brevio VERSION $new\$"
change src/brevio.1 "s/^\\.TH BREVIO 1 [0-9-]* \"brevio $old\"/.TH BREVIO 1 $today \"brevio $new\"/" "^\\.TH BREVIO 1 $today \"brevio $new\""
change packaging/verify/brevio-verify.1 "s/^\\.TH BREVIO-VERIFY 1 [0-9-]* \"brevio-verify $old\"/.TH BREVIO-VERIFY 1 $today \"brevio-verify $new\"/" "^\\.TH BREVIO-VERIFY 1 $today \"brevio-verify $new\""
change packaging/arch/PKGBUILD "s/^pkgver=$old\$/pkgver=$new/" "^pkgver=$new\$"
change packaging/termux/build.sh "s/^TERMUX_PKG_VERSION=\"$old\"\$/TERMUX_PKG_VERSION=\"$new\"/" "^TERMUX_PKG_VERSION=\"$new\"\$"
# The changelog: the notes written under "## Unreleased" become the
# version's, the first heading. On the first release, the entry of the
# version there now follows: its heading goes, and its notes join them.
awk -v heading="## $new — $today" -v first="$first" -v version="$old" '
  !seen && /^## / {
    seen = 1
    if ($0 != "## Unreleased") { print "no ## Unreleased heading first" > "/dev/stderr"; exit 1 }
    print heading; notes = 1; next
  }
  notes && /^## / {
    notes = 0
    if (first == "yes") {
      if (index($0, "## " version " ") != 1) { print "the heading after ## Unreleased is not ## " version > "/dev/stderr"; exit 1 }
      joined = 1; blanks = 1; next
    }
  }
  blanks && /^$/ { next }
  { blanks = 0 }
  notes && /[^ ]/ { written = 1 }
  { print }
  END {
    if (seen && !written) { print "nothing under ## Unreleased" > "/dev/stderr"; exit 1 }
    if (!seen) exit 1
    if (first == "yes" && !joined) { print "no ## " version " entry after ## Unreleased" > "/dev/stderr"; exit 1 }
  }' \
  "$top/CHANGELOG.md" >"$tmp/CHANGELOG.md" 2>"$tmp/why" ||
  fail "CHANGELOG.md: $(cat "$tmp/why"): write what changed under \"## Unreleased\", the first heading, then run this again"
changed+=(CHANGELOG.md)

for f in "${changed[@]}"; do cat "$tmp/$f" >"$top/$f"; done
if [ $first = yes ]; then echo "new version: the first release, $new of $today, in ${changed[*]}"; else echo "new version: $old -> $new in ${changed[*]}"; fi
