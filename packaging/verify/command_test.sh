#!/usr/bin/env bash
# brevio-verify's own cases, against a small release of its own packages
# served from 127.0.0.1 by a server that this test starts and stops, with
# throwaway keys: the maintainers', two pinned rebuilders' and one that no
# one pinned. Each case's exit status and words are checked: what counts,
# what does not and why, and every refusal (a file that cannot be read or
# parsed, a missing key, a download that fails, a release signed by
# another key, a .buildinfo that SHA256SUMS does not name). Then both
# packages are checked as they ship (check_packages.sh).
#
#   packaging/verify/command_test.sh
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/packaging/release/shared/signing_key.sh"
. "$top/packaging/release/shared/release_files.sh"
. "$top/packaging/gpg_agents.sh"
. "$top/packaging/loopback.sh"
export LC_ALL=C
fail() { echo "brevio-verify test: $*"; exit 1; }
for tool in gpg gpgv curl dpkg-deb rpmbuild rpm python3; do command -v $tool >/dev/null || fail "needs $tool"; done
work=$(mktemp -d /tmp/brevio-verify-test.XXXXXX)
finish() {
  stop_loopback_server
  stop_gpg_agents "$work"
  rm -rf "$work" ${gated:+"$gated"}
}
trap finish EXIT

# shellcheck source=packaging/verify/small_release.sh
. "$here/small_release.sh"
small_release
# The program as the release builds it, from the small release's tree,
# or another build of it (the sanitizers').
program=${BREVIO_VERIFY_PROGRAM:-$work/tree/brevio-verify}
# Another build of the .deb under the same name: what a taken-over
# mirror could serve.
mkdir "$work/other"
dpkg-deb -R "$release/$deb" "$work/other/tree"
echo '# another build' >>"$work/other/tree/usr/bin/brevio-verify"
dpkg-deb --root-owner-group -b "$work/other/tree" "$work/other/$deb" >/dev/null

# The .deb with an Architecture that would move the terminal's cursor and
# print a line of its own: dpkg-deb -b refuses such a field, so the
# control member is made by hand.
forged=$work/forged
mkdir -p "$forged/control"
(cd "$forged" && ar x "$release/$deb" && tar -xf control.tar.* -C control && rm control.tar.*)
sed -i "s/^Architecture: .*/Architecture: all$(printf '\033[2K\r')brevio-verify: 2 of 2 rebuilders needed counted/" "$forged/control/control"
(cd "$forged/control" && tar -cJf ../control.tar.xz .)
(cd "$forged" && ar rc "$work/escapes.deb" debian-binary control.tar.xz data.tar.*)

start_loopback_server "$work/serve" "$work/server.log" || fail "no server on 127.0.0.1"
url=http://127.0.0.1:$loopback_port/repo

# A machine's files under ROOT, as the keyring package and the README's
# lines leave them, with both rebuilders pinned.
root=$work/root
reset_root() {
  rm -rf "$root"
  mkdir -p "$root/etc/apt/sources.list.d" "$root/usr/share/keyrings" "$root/etc/brevio/rebuilders.d"
  printf 'Types: deb\nURIs: %s/deb\nSuites: stable\nComponents: main\n' "$url" >"$root/etc/apt/sources.list.d/brevio.sources"
  gpg --batch --export "$maintainers" >"$root/usr/share/keyrings/brevio-archive-keyring.gpg"
  gpg --batch --armor --export "$one" >"$root/etc/brevio/rebuilders.d/one.asc"
  gpg --batch --export "$two" >"$root/etc/brevio/rebuilders.d/two"
  printf '# the rebuilders I trust\n%s  # one\n\n%s\n' "$one" "${two,,}" >"$root/etc/brevio/rebuilders"
}
# NAME|SETUP|ARGUMENTS|STATUS|WORDS: SETUP runs after reset_root, with the
# tree served as it is; WORDS, for grep -E, must be in the output.
cases=(
  "both packages, two statements each||$release/$deb $release/$rpm|0|2 of 2 rebuilders needed counted: $rpm is what they rebuilt"
  "every statement said, one line each||$release/$deb|0|counted: $url/releases/$version/rebuilds/brevio-$version.rebuilt.$two.asc: by $two \\(test two"
  "--min 3, of two pinned rebuilders||--min 3 $release/$deb|2|min 3, but .* pins 2 rebuilders: no package can ever pass"
  "min 3 in the file, of two pinned rebuilders|echo 'min 3' >>\$root/etc/brevio/rebuilders|$release/$deb|2|min 3, but .* pins 2 rebuilders"
  "--rebuilders elsewhere, min 1|mkdir \$work/mine && cp -r \$root/etc/brevio/rebuilders.d \$work/mine/ && printf '%s\\nmin 1\\n' $one >\$work/mine/list|--rebuilders \$work/mine/list $release/$deb|0|1 of 1 rebuilders needed counted"
  "another build under the same name||$work/other/$deb|1|not counted: .*: the sum it gives for $deb is not this file's"
  "a statement by a key that no one pinned, under a pinned name|write_statement $stranger $release $release \$evidence/rebuilds/brevio-$version.rebuilt.$one.asc|$release/$deb|1|not counted: .*rebuilt.$one.asc: signed by key [0-9A-F]*, which is not in your keyring"
  "a statement changed after signing|sed -i 's/^Rebuilder: /Rebuilder: x/' \$evidence/rebuilds/brevio-$version.rebuilt.$one.asc|$release/$deb|1|not counted: .*: a bad signature by"
  "a pinned rebuilder without a statement|rm \$evidence/rebuilds/brevio-$version.rebuilt.$two.asc|$release/$deb|1|not counted: $two: no statement by this rebuilder in"
  "SHA256SUMS signed by a rebuilder|gpg --batch --yes --local-user '$one!' --armor --detach-sign -o \$evidence/SHA256SUMS.asc \$evidence/SHA256SUMS|$release/$deb|2|SHA256SUMS.asc is signed by key [0-9A-F]*, which is not in the maintainers' keyring"
  "a .buildinfo that SHA256SUMS does not name|echo changed >>\$evidence/brevio-$version.buildinfo|$release/$deb|2|the .buildinfo at $url/releases/$version is not the one that SHA256SUMS names"
  "nothing served for the version|mv \$evidence \$evidence.gone|$release/$deb|2|$url/releases/$version/SHA256SUMS not there \\(HTTP 404\\)"
  "the server gone|sed -i 's#^URIs: .*#URIs: http://127.0.0.1:1/deb#' \$root/etc/apt/sources.list.d/brevio.sources|$release/$deb|2|SHA256SUMS could not be downloaded"
  "brevio.sources spelled as apt reads it|printf 'types: deb\\nuris:\\n %s/deb\\nsuites:\\tstable\\ncomponents: main\\n' $url >\$root/etc/apt/sources.list.d/brevio.sources|$release/$deb|0|2 of 2 rebuilders needed counted: $deb is what they rebuilt"
  "a line that is not a fingerprint|echo 'ABCD' >>\$root/etc/brevio/rebuilders|$release/$deb|2|rebuilders, line 5: neither a key's whole fingerprint nor \"min N\": ABCD"
  "a short fingerprint|echo '${two: -16}' >\$root/etc/brevio/rebuilders|$release/$deb|2|line 1: neither a key's whole fingerprint"
  "a rebuilder's key missing|rm \$root/etc/brevio/rebuilders.d/two|$release/$deb|2|no public key in .*/rebuilders.d for the rebuilder $two that .*/rebuilders pins"
  "a key file that is no key|echo junk >\$root/etc/brevio/rebuilders.d/junk.asc|$release/$deb|2|junk.asc is not a public key that gpg can read"
  "no rebuilders' file|rm \$root/etc/brevio/rebuilders|$release/$deb|2|no .*/etc/brevio/rebuilders: write the fingerprints"
  "a rebuilders' file that cannot be read|rm \$root/etc/brevio/rebuilders && mkdir \$root/etc/brevio/rebuilders|$release/$deb|2|cannot read .*/etc/brevio/rebuilders"
  "no rebuilder named|echo 'min 1' >\$root/etc/brevio/rebuilders|$release/$deb|2|names no rebuilder"
  "no archive keys|rm \$root/usr/share/keyrings/brevio-archive-keyring.gpg|$release/$deb|2|no archive keys in .*: install brevio-archive-keyring"
  "no repository|rm \$root/etc/apt/sources.list.d/brevio.sources|$release/$deb|2|no .*brevio.sources nor .*brevio.repo"
  "a package of another name|cp $release/$deb \$work/x.deb && dpkg-deb -R \$work/x.deb \$work/x && sed -i 's/^Package: .*/Package: another/' \$work/x/DEBIAN/control && dpkg-deb -b \$work/x \$work/x.deb >/dev/null|\$work/x.deb|2|is 'another', not a package of brevio's releases"
  "an Architecture that holds a terminal's escapes||$work/escapes.deb|2|not a Debian architecture: \\$'all\\\\E\\[2K\\\\rbrevio-verify: 2 of 2"
  "an unpinned key in rebuilders.d, its statement under a pinned name|gpg --batch --export $stranger >\$root/etc/brevio/rebuilders.d/stranger.gpg && write_statement $stranger $release $release \$evidence/rebuilds/brevio-$version.rebuilt.$one.asc|$release/$deb|1|rebuilt.$one.asc: signed by key [0-9A-F]*, which is not one of your rebuilders"
  "one statement served under two names|cp \$evidence/rebuilds/brevio-$version.rebuilt.$one.asc \$evidence/rebuilds/brevio-$version.rebuilt.$two.asc|$release/$deb|1|rebuilt\\.[0-9A-F]+\\.asc: key $one counted already"
  "a chunked answer larger than SHA256SUMS can be|mv \$evidence/SHA256SUMS \$evidence/SHA256SUMS.endless|$release/$deb|2|SHA256SUMS could not be downloaded: it is larger than 1048576 bytes"
  "a server that stalls, past the check's deadline|mv \$evidence/SHA256SUMS \$evidence/SHA256SUMS.stalled && export BREVIO_VERIFY_DEADLINE=3|$release/$deb|2|SHA256SUMS could not be downloaded within the check's 3 s"
  "--min 0||--min 0 $release/$deb|2|--min takes a number of rebuilders, 1 or more"
)
# The gate's cases, as dpkg's hook and rpm's plugin run it: as root, on a
# file in a folder of root's that no other user can write. rpm's plugin
# gives the digests of the header that rpm read: the file's own, or
# another's (a header of the same package with another payload digest,
# another package's header).
if [ "$(id -u)" = 0 ]; then
  gated=$(mktemp -d /run/brevio-verify-gate.XXXXXX)
  rpm_arch=$(rpm -qp --qf '%{ARCH}' "$release/$rpm" 2>/dev/null) debarch=$(dpkg --print-architecture)
  read -r _ header payload <<<"$(rpm_header_digests "$release/$rpm")"
  other_payload=${payload%:*}:$(printf x | sha256sum | cut -d' ' -f1)
  gate_rpm="--gate-rpm -- brevio-verify 0:$version-1 $rpm_arch \$gated/$rpm"
  cases+=(
    "the gate of rpm: the header that rpm read|cp $release/$rpm \$gated/|$gate_rpm $header $payload|0|2 of 2 rebuilders needed counted: $rpm is what they rebuilt from its source, and its header \\(SHA-256 $header\\) is the one rpm read"
    "the gate of rpm: a header with another payload digest|cp $release/$rpm \$gated/|$gate_rpm $header $other_payload|1|but rpm read another header: SHA-256 '$header', payload '$other_payload'.*; it is not installed"
    "the gate of rpm: another package's header|cp $release/$rpm \$gated/|$gate_rpm $(printf y | sha256sum | cut -d' ' -f1) $payload|1|but rpm read another header"
    "the gate of rpm: announced as another architecture|cp $release/$rpm \$gated/|--gate-rpm -- brevio-verify 0:$version-1 noarch \$gated/$rpm $header $payload|1|is 'brevio-verify' '0:$version-1' '$rpm_arch', not the 'brevio-verify' '0:$version-1' 'noarch'"
    "the gate of rpm: words missing||--gate-rpm -- brevio-verify 0:$version-1 $rpm_arch \$gated/$rpm $header|2|--gate-rpm takes NAME VERSION ARCH FILE HEADER-SHA256 PAYLOAD-DIGEST"

    "the gate: a .deb as announced|cp $release/$deb \$gated/|--gate -- brevio-verify $version $debarch \$gated/$deb|0|2 of 2 rebuilders needed counted: $deb is what"
    "the gate: an .rpm as announced|cp $release/$rpm \$gated/|--gate -- brevio-verify 0:$version-1 $rpm_arch \$gated/$rpm|0|2 of 2 rebuilders needed counted: $rpm is what"
    "the gate: announced as another version|cp $release/$deb \$gated/|--gate -- brevio-verify 9.9.9 $debarch \$gated/$deb|1|is 'brevio-verify' '$version' '$debarch', not the 'brevio-verify' '9.9.9' '$debarch' that the package manager announced"
    "the gate: announced as another package|cp $release/$rpm \$gated/|--gate -- brevio 0:$version-1 $rpm_arch \$gated/$rpm|1|is 'brevio-verify' '0:$version-1' '$rpm_arch', not the 'brevio'"
    "the gate: a folder that other users can write|cp $release/$deb \$gated/ && chmod 1777 \$gated|--gate -- brevio-verify $version $debarch \$gated/$deb|2|'$gated' may be written by users other than root"
    "the gate: another user's file|cp $release/$deb \$gated/ && chown 65534 \$gated/$deb|--gate -- brevio-verify $version $debarch \$gated/$deb|2|$deb' is not root's; copy it into a folder of root's first"
    "the gate: a link to a file in /tmp|ln -s $release/$deb \$gated/$deb|--gate -- brevio-verify $version $debarch \$gated/$deb|2|'/tmp' may be written by users other than root"
    "the gate: a file that is no package|echo junk >\$gated/$deb|--gate -- brevio-verify $version $debarch \$gated/$deb|2|is not a .deb that dpkg-deb can read"
    "the gate: an odd number of words||--gate -- brevio-verify $version all|2|--gate takes NAME VERSION ARCH FILE"
  )
else
  echo "brevio-verify test: the gate's cases need root, whose files they check: not run as $(id -un)"
fi
for row in "${cases[@]}"; do
  IFS='|' read -r name setup arguments expect words <<<"$row"
  unset BREVIO_VERIFY_DEADLINE
  if [ -n "${gated:-}" ]; then rm -rf "$gated" && mkdir -m 0755 "$gated"; fi
  reset_root
  rm -rf "$evidence.gone" "$work/mine" "$work/x" "$work/x.deb"
  # Each case starts from the tree as made above.
  rm -rf "$evidence"
  cp -r "$work/evidence" "$evidence"
  [ -z "$setup" ] || eval "$setup" >/dev/null 2>&1 || fail "$name: the case could not be set up"
  status=0
  eval "out=\$(BREVIO_VERIFY_ROOT=\$root \"\$program\" $arguments 2>&1)" || status=$?
  [ "$status" = "$expect" ] || { printf '%s\n' "$out"; fail "$name: exit status $status, not $expect"; }
  grep -Eq -- "$words" <<<"$out" || { printf '%s\n' "$out"; fail "$name: not in the words expected: $words"; }
  [[ $out != *$'\e'* ]] || fail "$name: a terminal's escape reached the output"
  [[ $out != *Sanitizer* && $out != *"runtime error:"* ]] || { printf '%s\n' "$out"; fail "$name: a sanitizer's report"; }
  echo "brevio-verify test: $name: $(grep -E -- "$words" <<<"$out" | head -n 1)"
done
echo "brevio-verify test: ${#cases[@]} cases as expected"

# The cap holds as the download is written, not after: of an answer that
# never ends, the server sends what the cap lets through and what the
# sockets hold, not the deadline's worth (some GB over loopback).
rm -rf "$evidence" && cp -r "$work/evidence" "$evidence"
reset_root
mv "$evidence/SHA256SUMS" "$evidence/SHA256SUMS.endless"
logged=$(grep -c 'endless answer:' "$work/server.log" || true)
status=0
BREVIO_VERIFY_ROOT=$root "$program" "$release/$deb" >/dev/null 2>&1 || status=$?
[ $status = 2 ] || fail "an answer that never ends: exit status $status, not 2"
# (Every download of it that the check made: all of them at once, each
# capped as curl writes it, and again alone, capped as it is read: the
# server logs each as its client goes.)
for _ in $(seq 50); do [ "$(grep -c 'endless answer:' "$work/server.log")" -ge $((logged + 2)) ] && break; sleep 0.1; done
sent=$(grep 'endless answer:' "$work/server.log" | tail -n +$((logged + 1)) |
  sed -n 's/.*endless answer: \([0-9]*\) bytes.*/\1/p' | sort -n | tail -n 1)
[ -n "$sent" ] || fail "an answer that never ends: the server logged no end"
[ "$sent" -le $((16 * 1024 * 1024)) ] || fail "an answer that never ends: $sent bytes were taken, where the cap is 1 MB"
echo "brevio-verify test: an answer that never ends: at most $sent bytes taken by a download before it stopped at its cap of 1 MB"
