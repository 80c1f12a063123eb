#!/usr/bin/env bash
# new_version.sh on a copy of the files that hold the version: refused,
# changing nothing, for a version that is not newer, one that is not a
# version, and a changelog with no notes under "## Unreleased"; accepted
# for a newer one (0.10.0 after 0.9.0: numbers, not text), raising every
# file and dating the changelog's heading.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/../../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "new version test: $*"; exit 1; }
files=(CMakeLists.txt src/brevio.1 packaging/verify/brevio-verify.1 packaging/arch/PKGBUILD packaging/termux/build.sh CHANGELOG.md packaging/release/maintainers/new_version.sh)
for f in "${files[@]}"; do mkdir -p "$tmp/$(dirname "$f")" && cp -p "$top/$f" "$tmp/$f"; done
# The checkout's own notes for its next version, if it has any, are set
# aside: the cases write their own.
awk '/^## / { notes = ($0 == "## Unreleased") } !notes' "$top/CHANGELOG.md" >"$tmp/CHANGELOG.md"
tool=$tmp/packaging/release/maintainers/new_version.sh
old=$(sed -n 's/^project(brevio VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
state() { (cd "$tmp" && sha256sum "${files[@]}"); }

refused() { # WHAT VERSION EXPECTED
  local before out status=0
  before=$(state)
  out=$("$tool" "$2" 2>&1) || status=$?
  [ $status -ne 0 ] || fail "took $1: $out"
  grep -qF -- "$3" <<<"$out" || fail "refused $1 in other words: $out"
  [ "$(state)" = "$before" ] || fail "changed a file when it refused $1"
}
refused "a changelog without ## Unreleased" 9.0.0 'write what changed under "## Unreleased"'
# The maintainer's notes for the next version, under "## Unreleased".
notes() { # TEXT
  awk -v text="$1" '!done && /^## / { print "## Unreleased"; print ""; print "- " text; print ""; done = 1 } { print }' \
    "$tmp/CHANGELOG.md" >"$tmp/CHANGELOG.new" && mv "$tmp/CHANGELOG.new" "$tmp/CHANGELOG.md"
}
# The first release of all: the version stays, its entry takes the notes
# and today's date, and no second heading of it is left.
refused "--first without notes" --first 'nothing under ## Unreleased'
saved=$tmp/saved
mkdir -p "$saved" && (cd "$tmp" && cp --parents "${files[@]}" "$saved/")
notes "Notes for the first release."
"$tool" --first >/dev/null || fail "refused --first"
day=$(date -u +%F)
grep -qx "project(brevio VERSION $old" "$tmp/CMakeLists.txt" || fail "--first changed the version"
grep -q "^\\.TH BREVIO 1 $day \"brevio $old\" " "$tmp/src/brevio.1" || fail "--first: the man page is not of $day"
headings=$(grep '^## ' "$tmp/CHANGELOG.md" | head -n 2)
[ "$(head -n 1 <<<"$headings")" = "## $old — $day" ] && ! sed -n 2p <<<"$headings" | grep -q "^## $old " ||
  fail "--first: the headings are: $headings"
entry=$(awk '/^## / { if (n++) exit; next } n && /[^ ]/' "$tmp/CHANGELOG.md")
[ "$(head -n 1 <<<"$entry")" = "- Notes for the first release." ] && [ "$(wc -l <<<"$entry")" -gt 1 ] ||
  fail "--first: the entry does not hold the notes and then the earlier ones: $entry"
(cd "$saved" && cp --parents "${files[@]}" "$tmp/")
notes "Notes for 0.9.0."
while IFS='|' read -r what version expected; do
  refused "$what" "$version" "$expected"
done <<CASES
the version there now|$old|$old is not newer than $old
an older version|0.0.9|0.0.9 is not newer than $old
a shorter form of it|${old%.0}|is not newer than $old
a version with a suffix|9.0.0-rc1|9.0.0-rc1 is not a version
an empty version||is not a version
CASES

for new in 0.9.0 0.10.0; do
  [ "$new" = 0.9.0 ] || notes "Notes for $new."
  day=$(date -u +%F)
  "$tool" "$new" >/dev/null || fail "refused $new"
  grep -qx "project(brevio VERSION $new" "$tmp/CMakeLists.txt" || fail "CMakeLists.txt not at $new"
  grep -q "^\\.TH BREVIO 1 $day \"brevio $new\" " "$tmp/src/brevio.1" || fail "the man page is not at $new of $day"
  grep -q "^\\.TH BREVIO-VERIFY 1 $day \"brevio-verify $new\" " "$tmp/packaging/verify/brevio-verify.1" || fail "brevio-verify's page is not at $new of $day"
  grep -qx "pkgver=$new" "$tmp/packaging/arch/PKGBUILD" || fail "the PKGBUILD is not at $new"
  grep -qx "TERMUX_PKG_VERSION=\"$new\"" "$tmp/packaging/termux/build.sh" || fail "the Termux recipe is not at $new"
  [ "$(grep -m1 '^## ' "$tmp/CHANGELOG.md")" = "## $new — $day" ] || fail "the changelog's first heading: $(grep -m1 '^## ' "$tmp/CHANGELOG.md")"
  # Each version's notes under its own heading.
  [ "$(awk -v v="$new" '$1 == "##" && $2 == v { f = 1; next } f && /^## / { exit } f && /^- /' "$tmp/CHANGELOG.md")" = "- Notes for $new." ] ||
    fail "the notes are not under $new"
done
grep -q "^## $old — " "$tmp/CHANGELOG.md" || fail "the changelog lost version $old"
! grep -q '^## Unreleased' "$tmp/CHANGELOG.md" || fail "an ## Unreleased heading is left"
echo "new version test: refuses what is not newer or not a version, and raises every file"
