#!/usr/bin/env bash
# verify.sh and add_statement.sh on a release, with throwaway rebuilders'
# keys, as one table of cases: what counts (a rebuilder of the user's
# list, by its primary key or a signing subkey, once however many
# statements it signed) and what never does (a key only in the keyring,
# an expired or a revoked key, a statement on other files, on another
# version, changed after it was signed, or leaving a file out); the
# release itself attacked (signed by a rebuilder, its sums leaving files
# out, a file beside it that its sums do not name, a statement named to
# write lines of its own on a terminal); then a maintainer adding a
# statement to the release folder, refusing the ones that do not check,
# and writing only inside the release's own rebuilds/.
#
#   verify_test.sh RELEASE [REBUILT]
#
# RELEASE is signed by a key in the caller's keyring, whose secret part is
# there too; REBUILT (the release itself unless given) is a rebuild of it
# that matched, whose sums the statements give.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "verify test: failed: $BASH_COMMAND (line $LINENO)"' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
release=$(cd "$1" && pwd)
rebuilt=$(cd "${2:-$1}" && pwd)
. "$here/../shared/signing_key.sh"
. "$here/../shared/release_files.sh"
. "$top/packaging/gpg_agents.sh"
export LC_ALL=C
say() { echo "verify test: $*"; }
fail() { echo "verify test: $*" >&2; exit 1; }
# Short, whatever the checkout's path: gpg-agent's socket names have a
# limit of 107 bytes.
tmp=$(mktemp -d /tmp/brevio-verify.XXXXXX)
trap 'stop_gpg_agents "$tmp"; rm -rf "$tmp"' EXIT
name=$(cd "$release" && echo brevio-*.buildinfo)
name=${name%.buildinfo}
version=${name#brevio-}

# The maintainers' key signed the release; with it, a release whose amd64
# .deb was swapped, SHA256SUMS made and signed again.
maintainers=$(release_signer "$release") || fail "the release's signature does not check"
deb=brevio_${version}_amd64.deb
cp -a "$release" "$tmp/swapped"
dpkg-deb -R "$tmp/swapped/$deb" "$tmp/swapped-deb"
printf 'x' >>"$tmp/swapped-deb/usr/bin/brevio"
dpkg-deb --root-owner-group -b "$tmp/swapped-deb" "$tmp/swapped/$deb" >/dev/null
write_sums "$tmp/swapped"
gpg --batch --yes --local-user "$maintainers!" --armor --detach-sign -o "$tmp/swapped/SHA256SUMS.asc" "$tmp/swapped/SHA256SUMS"
# And one whose SHA256SUMS leaves the .rpm files out, signed again.
cp -a "$release" "$tmp/no-rpm-sums"
grep -v '\.rpm$' "$release/SHA256SUMS" >"$tmp/no-rpm-sums/SHA256SUMS"
gpg --batch --yes --local-user "$maintainers!" --armor --detach-sign -o "$tmp/no-rpm-sums/SHA256SUMS.asc" "$tmp/no-rpm-sums/SHA256SUMS"

# The user's keyring: the maintainers' key and the rebuilders'. The
# maintainers' key pinned by its fingerprint, or by its keyring.
gpg --batch --export "$maintainers" >"$tmp/maintainers.gpg"
echo "$maintainers  # the maintainers" >"$tmp/maintainers.txt"
export GNUPGHOME=$tmp/gnupg
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --import "$tmp/maintainers.gpg" 2>/dev/null
new_key() { # NAME [GPG OPTION...]
  local who=$1
  shift
  gpg --batch --passphrase '' "$@" --quick-gen-key "$who <$who@rebuilders.example>" ed25519 sign 1y 2>/dev/null
  fingerprint_of "<$who@rebuilders.example>"
}
alice=$(new_key alice)
bob=$(new_key bob)
# Bob signs with a signing subkey of his.
gpg --batch --passphrase '' --quick-add-key "$bob" ed25519 sign 1y 2>/dev/null
bob_subkey=$(gpg --batch --with-colons --list-keys "$bob" | awk -F: '$1 == "sub" { in_sub = 1; next } $1 == "fpr" && in_sub { print $10; exit }')
[ -n "$bob_subkey" ] && [ "$bob_subkey" != "$bob" ] || fail "no subkey for bob"
carol=$(new_key carol)
# Dave's key expired last year: made, and signing, two years ago.
ago=$(date -u -d '2 years ago' +%Y%m%dT%H%M%S)
dave=$(new_key dave --faked-system-time "$ago")
erin=$(new_key erin)

statement() { # KEY OUT [RELEASE [REBUILT [GPG OPTION...]]]
  local key=$1 out=$2 of=${3:-$release} from=${4:-$rebuilt}
  shift $(($# < 4 ? $# : 4))
  statement_text "$of" "$from" "rebuilder $key" >"$out.text"
  gpg --batch --yes "$@" --local-user "$key!" --clearsign --output "$out" "$out.text" 2>/dev/null
  rm "$out.text"
}
statement "$alice" "$tmp/alice.asc"
statement "$alice" "$tmp/alice-again.asc"
statement "$bob_subkey" "$tmp/bob.asc"
statement "$carol" "$tmp/carol.asc"
statement "$dave" "$tmp/dave.asc" "$release" "$rebuilt" --faked-system-time "$ago"
statement "$erin" "$tmp/erin.asc"
sed 's/^:-----BEGIN/-----BEGIN/' "$GNUPGHOME/openpgp-revocs.d/$erin.rev" | gpg --batch --import 2>/dev/null
[ "$(gpg --batch --with-colons --list-keys "$erin" | awk -F: '$1 == "pub" { print $2 }')" = r ] || fail "erin's key is not revoked"
# On the swapped release, whose amd64 .deb is not the rebuilt one.
statement "$bob_subkey" "$tmp/bob-swapped.asc" "$tmp/swapped" "$tmp/swapped"
# On another version: the same files under another release's name.
cp -a "$release" "$tmp/other"
other=brevio-$version.1
sed "s/^Version: .*/Version: $version.1/" "$release/$name.buildinfo" >"$tmp/other/$other.buildinfo"
rm "$tmp/other/$name.buildinfo"
write_sums "$tmp/other"
statement "$alice" "$tmp/alice-other.asc" "$tmp/other" "$tmp/other"
# One that leaves the release's last file out.
statement_text "$release" "$rebuilt" "rebuilder $alice" | sed '$d' >"$tmp/alice-short.text"
left_out=$(tail -n 1 "$release/SHA256SUMS" | cut -c 67-)
gpg --batch --yes --local-user "$alice!" --clearsign --output "$tmp/alice-short.asc" "$tmp/alice-short.text" 2>/dev/null
# Signed as they stand, but naming another .buildinfo, or another
# SHA256SUMS, than the release's.
for field in Buildinfo SHA256SUMS; do
  statement_text "$release" "$rebuilt" "rebuilder $alice" |
    sed "s/^$field-SHA256: .*/$field-SHA256: $(printf '0%.0s' $(seq 64))/" >"$tmp/alice-$field.text"
  gpg --batch --yes --local-user "$alice!" --clearsign --output "$tmp/alice-$field.asc" "$tmp/alice-$field.text" 2>/dev/null
done
# Changed after it was signed: one sum.
awk 'on && !done && /^ [0-9a-f]/ { c = substr($0, 2, 1); $0 = " " (c == "0" ? "1" : "0") substr($0, 3); done = 1 }
  $0 == "Files:" { on = 1 } { print }' "$tmp/bob.asc" >"$tmp/bob-changed.asc"
cmp -s "$tmp/bob.asc" "$tmp/bob-changed.asc" && fail "bob's changed statement is his own"

# The user's list: Alice and Bob, with comments, Carol only in the keyring;
# Dave and Erin listed.
cat >"$tmp/rebuilders" <<LIST
# rebuilders I trust
$alice  # alice, who rebuilds on her own machine

${bob,,}
$dave
$erin # revoked since
LIST

# verify.sh's lines on each statement, without the folder.
counts() { sed -n -E "s|^verify: ((not )?counted: )$tmp/|\1|p"; }
# Each case: what, --min, the statements (in $tmp), the exit status, what
# verify.sh must say (grep -E), and a line it must say of a statement.
failures=0
while IFS='|' read -r what min statements expected_status expected line; do
  status=0
  # shellcheck disable=SC2086,SC2046 # STATEMENTS: plain file names, one word each
  out=$("$here/verify.sh" --min "$min" --maintainers "$tmp/maintainers.txt" --rebuilders "$tmp/rebuilders" "$release" $(printf "$tmp/%s " $statements) 2>&1) || status=$?
  if [ "$status" -ne "$expected_status" ] || ! grep -Eq -- "$expected" <<<"$out" || ! grep -Eq -- "$line" <<<"$(counts <<<"$out")"; then
    printf '%s\n' "$out"
    echo "verify test: $what: exit $status, not $expected_status, or not '$expected' and '$line'"
    failures=$((failures + 1))
    continue
  fi
  say "$what: $(grep -E -m 1 -- "$line" <<<"$(counts <<<"$out")"); $(tail -n 1 <<<"$out" | cut -d: -f2 | sed 's/^ //')"
done <<CASES
two rebuilders, one by a subkey|2|alice.asc bob.asc|0|^verify: 2 of 2 rebuilders needed counted: $name is|^counted: bob.asc: by $bob
three needed, two there|3|alice.asc bob.asc|1|^verify: 2 of 3 rebuilders needed counted: not enough|^counted: alice.asc: by $alice
one key's two statements|2|alice.asc alice-again.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: alice-again.asc: key $alice counted already
a key in the keyring but not in the list|2|alice.asc carol.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: carol.asc: signed by key $carol, which is not one of your rebuilders
an expired key|2|alice.asc dave.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: dave.asc: signed by key .*, which has expired
a revoked key|2|alice.asc erin.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: erin.asc: signed by key .*, which is revoked
a statement on a swapped amd64 .deb|2|alice.asc bob-swapped.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: bob-swapped.asc: its sums are not those of the release's files: $deb\$
a statement on another version|2|bob.asc alice-other.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: alice-other.asc: a statement on $other, not $name\$
a statement changed after it was signed|2|alice.asc bob-changed.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: bob-changed.asc: a bad signature by .*: its text was changed after it was signed
a statement that leaves a file out|2|bob.asc alice-short.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: alice-short.asc: its sums are not those of the release's files: $left_out\$
a statement on another .buildinfo|2|bob.asc alice-Buildinfo.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: alice-Buildinfo.asc: its .buildinfo is not this release's\$
a statement on another SHA256SUMS|2|bob.asc alice-SHA256SUMS.asc|1|^verify: 1 of 2 rebuilders needed|^not counted: alice-SHA256SUMS.asc: its SHA256SUMS is not this release's\$
CASES
[ $failures -eq 0 ] || fail "$failures case(s) failed"

# The release attacked: SHA256SUMS signed by a rebuilder whose key the
# user imported; SHA256SUMS without the .rpm lines, signed again by the
# maintainers, with two rebuilders' statements on it; the release with a
# .deb dropped beside it. Each refused, and no statement counted.
cp -a "$release" "$tmp/by-rebuilder"
gpg --batch --yes --local-user "$alice!" --armor --detach-sign -o "$tmp/by-rebuilder/SHA256SUMS.asc" "$tmp/by-rebuilder/SHA256SUMS"
statement "$alice" "$tmp/alice-no-rpm.asc" "$tmp/no-rpm-sums" "$tmp/no-rpm-sums"
statement "$bob" "$tmp/bob-no-rpm.asc" "$tmp/no-rpm-sums" "$tmp/no-rpm-sums"
rpms=$(cd "$release" && ls ./*.rpm | sed 's|^\./||' | sort | paste -sd' ')
cp -a "$release" "$tmp/extra"
cp "$release/$deb" "$tmp/extra/brevio_$version-2_amd64.deb"
while IFS='|' read -r what folder pins statements expected; do
  status=0
  # shellcheck disable=SC2086,SC2046 # STATEMENTS: plain file names, one word each
  out=$("$here/verify.sh" --min 1 --maintainers "$tmp/$pins" --rebuilders "$tmp/rebuilders" "$tmp/$folder" \
    $(printf "$tmp/%s " $statements) 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -Eq -- "$expected" <<<"$out" || grep -q '^verify: counted' <<<"$out"; then
    printf '%s\n' "$out"
    fail "$what: exit $status, not 1, or not '$expected', or a statement counted"
  fi
  say "$what: $(grep -E -m 1 -- "$expected" <<<"$out")"
done <<CASES
a release signed by a rebuilder's key the user imported|by-rebuilder|maintainers.txt|alice.asc|^verify: SHA256SUMS.asc is signed by key $alice, which is not one of the maintainers' keys that $tmp/maintainers.txt pins
the same, the maintainers pinned by their keyring|by-rebuilder|maintainers.gpg|alice.asc|^verify: SHA256SUMS.asc is signed by key ${alice: -16}, which is not in the maintainers' keyring
sums that leave the .rpm files out, signed again|no-rpm-sums|maintainers.txt|alice-no-rpm.asc bob-no-rpm.asc|^verify: not in SHA256SUMS: ${rpms%% *}\$
a .deb beside the release that its sums do not name|extra|maintainers.gpg|alice.asc bob.asc|^verify: not in SHA256SUMS: brevio_$version-2_amd64.deb\$
CASES
out=$("$here/verify.sh" --min 1 --maintainers "$tmp/maintainers.txt" --rebuilders "$tmp/rebuilders" "$tmp/no-rpm-sums" \
  "$tmp/alice-no-rpm.asc" 2>&1) || true
[ "$(sed -n 's/^verify: not in SHA256SUMS: //p' <<<"$out" | sort | paste -sd' ')" = "$rpms" ] ||
  { printf '%s\n' "$out"; fail "verify.sh did not name every .rpm that SHA256SUMS leaves out"; }
say "every file that SHA256SUMS leaves out is named: $rpms"

# A rebuilder pinned by less than a whole fingerprint: its key ID, which
# another key can share.
printf '%s\n' "# alice, by her key ID" "${alice: -16}" >"$tmp/short-rebuilders"
status=0
out=$("$here/verify.sh" --maintainers "$tmp/maintainers.txt" --rebuilders "$tmp/short-rebuilders" "$release" "$tmp/alice.asc" 2>&1) ||
  status=$?
[ $status -eq 2 ] && grep -qx "verify: $tmp/short-rebuilders, line 2: not a key's whole fingerprint: ${alice: -16}" <<<"$out" ||
  { printf '%s\n' "$out"; fail "a rebuilder pinned by a key ID was not refused ($status)"; }
say "a rebuilder pinned by a key ID: $out"

# A statement whose name, printed as it is, would end verify.sh's line,
# print a success of its own and hide what follows on a terminal.
forged_name="$tmp/x.asc"$'\n'"verify: 2 of 2 rebuilders needed counted: $name is what they rebuilt from its source"$'\e[8m'
cp "$tmp/carol.asc" "$forged_name"
status=0
out=$("$here/verify.sh" --maintainers "$tmp/maintainers.txt" --rebuilders "$tmp/rebuilders" "$release" "$tmp/alice.asc" "$forged_name" 2>&1) ||
  status=$?
[ $status -eq 1 ] && ! grep -q '^verify: 2 of 2' <<<"$out" && ! grep -q $'\e' <<<"$out" &&
  grep -qF "verify: not counted: \$'$tmp/x.asc\\nverify: 2 of 2 " <<<"$out" ||
  { printf '%s\n' "$out" | cat -v; fail "a statement's name wrote a line of its own"; }
say "a statement named to print a success of its own is shown quoted: $(grep -m 1 "x.asc" <<<"$out" | cut -c 1-60)..."

# A statement on the swapped release counts there, not on the release:
# verify.sh judges by the files' sums, not by names.
out=$("$here/verify.sh" --min 1 --maintainers "$tmp/maintainers.gpg" --rebuilders "$tmp/rebuilders" "$tmp/swapped" "$tmp/bob-swapped.asc" "$tmp/bob.asc") ||
  { printf '%s\n' "$out"; fail "the swapped release's own statement does not count on it"; }
grep -q "^verify: not counted: $tmp/bob.asc: its sums are not those of the release's files: $deb\$" <<<"$out" ||
  { printf '%s\n' "$out"; fail "the release's statement counted on the swapped release"; }
say "on the swapped release, its own statement counts and the release's does not"

# The maintainer adds statements to a copy of the release: a good one
# lands in rebuilds/ under its key's fingerprint; the others are refused.
cp -a "$release" "$tmp/published"
rm -rf "$tmp/published/rebuilds"
"$here/add_statement.sh" "$tmp/published" "$tmp/alice.asc" >/dev/null
cmp -s "$tmp/alice.asc" "$tmp/published/rebuilds/$name.rebuilt.$alice.asc" || fail "add_statement.sh did not add alice's statement"
while IFS='|' read -r what statement expected; do
  status=0
  out=$("$here/add_statement.sh" "$tmp/published" "$tmp/$statement" 2>&1) || status=$?
  [ $status -ne 0 ] && grep -q -- "$expected" <<<"$out" || { printf '%s\n' "$out"; fail "add_statement.sh took $what"; }
  say "add_statement.sh refuses $what: ${out#add statement: }"
done <<CASES
a statement changed after it was signed|bob-changed.asc|its text was changed after it was signed
a statement on other sums|bob-swapped.asc|its sums are not those of the release's files: $deb
CASES
[ "$(ls "$tmp/published/rebuilds")" = "$name.rebuilt.$alice.asc" ] || fail "rebuilds/ holds: $(ls "$tmp/published/rebuilds")"
write_sums "$tmp/published"
cmp -s "$tmp/published/SHA256SUMS" "$release/SHA256SUMS" || fail "SHA256SUMS, made again, lists the statements"
"$here/verify.sh" --min 1 --maintainers "$tmp/maintainers.txt" --rebuilders "$tmp/rebuilders" "$tmp/published" "$tmp/published/rebuilds"/*.asc >/dev/null ||
  fail "the published statement does not count"
say "add_statement.sh puts a good statement in rebuilds/, which SHA256SUMS leaves out, and verify.sh counts it there"
# Links planted in the release: where the statement's new file would have
# been written, and as rebuilds/ itself. Nothing is written through them.
echo "the victim" >"$tmp/victim"
ln -s "$tmp/victim" "$tmp/published/rebuilds/$name.rebuilt.$bob.asc.new"
"$here/add_statement.sh" "$tmp/published" "$tmp/bob.asc" >/dev/null
[ "$(cat "$tmp/victim")" = "the victim" ] && [ ! -L "$tmp/published/rebuilds/$name.rebuilt.$bob.asc" ] &&
  cmp -s "$tmp/bob.asc" "$tmp/published/rebuilds/$name.rebuilt.$bob.asc" || fail "add_statement.sh wrote through a link"
cp -a "$release" "$tmp/linked"
rm -rf "$tmp/linked/rebuilds"
mkdir "$tmp/elsewhere"
ln -s "$tmp/elsewhere" "$tmp/linked/rebuilds"
status=0
out=$("$here/add_statement.sh" "$tmp/linked" "$tmp/alice.asc" 2>&1) || status=$?
[ $status -ne 0 ] && grep -q "rebuilds is not a folder but a link or a file" <<<"$out" && [ -z "$(ls -A "$tmp/elsewhere")" ] ||
  { printf '%s\n' "$out"; fail "add_statement.sh followed a rebuilds/ that is a link"; }
say "add_statement.sh writes through no link: a link at its new file's name is left alone, a rebuilds/ that is a link refused"
say "all good"
