#!/usr/bin/env bash
# brevio-verify as apt and dnf users meet it, with the repository served
# from 127.0.0.1 by a server that this test starts and stops:
#   - the repository: a statement added to the release after a publication
#     reaches releases/<version>/rebuilds/ at the next one, and nothing else
#     but the signed indexes changes; a statement whose text was changed
#     after signing, one on another release and one under another
#     rebuilder's name are refused, and the tree stays as it was;
#   - trees served as one who holds the maintainers' key would serve them,
#     packages rebuilt and indexes signed again: another build of the
#     release's packages, a changed brevio-verify, a newer release with
#     and without statements, a newer keyring package and brevio-release
#     whose scripts run as root, a package of another name that stands in
#     for brevio, an index that gives the released file another version,
#     one statement under two names, one by a key that no one pinned;
#   - a table of cases for each client, each starting from the release's
#     brevio and brevio-verify installed: apt and dpkg, through dpkg's
#     hook, on brand-new minbase Debian 12 and 13; rpm, dnf 4 and zypper
#     on Debian 12 and dnf 5 on sid, through rpm's plugin, each on a
#     system of its own where that client installed brevio-verify. The
#     audit, also after an installed file, the version or a script is
#     changed; local files and folders; indexes spelled as apt reads
#     them, or indexes and metadata that would remove the gate; another
#     origin's packages; downgrades asked for and not; the plugin's
#     binding of the header it read to the file checked; the settings;
#     the checker missing or failing; the release's own keyring packages,
#     which pass; the gate off, where what it refuses installs.
# Each case's words are checked, and where the gate refuses, that nothing
# was installed, removed or run.
#
#   packaging/verify/gate_test.sh --lay-only ROOTS
#     (lays ROOTS/bookworm-rpm.tgz and sid-dnf5.tgz alone, ahead of the release)
#   packaging/verify/gate_test.sh RELEASE SWAPPED ROOTS REBUILDER...
#
# RELEASE holds the rebuilders' statements in rebuilds/ (add_statement.sh)
# and its kept packages beside it; SWAPPED is RELEASE with another amd64
# .deb and x86_64 .rpm, SHA256SUMS signed again. The maintainers' signing
# key (BREVIO_SIGNING_KEY) and the REBUILDERs' public keys are in the
# caller's keyring. ROOTS holds bookworm- and trixie-minbase.tgz
# (packaging/repository/tests/lay_roots.sh), and bookworm-rpm.tgz and
# sid-dnf5.tgz, which it lays where missing. Runs as root.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "gate test: failed: $BASH_COMMAND (line $LINENO)"' ERR
# The systems that the rpm clients run on, each its own: rpm loads its
# plugins from the system it runs on, not from an install root. Debian 12
# with rpm 4.18, dnf 4 and zypper; Debian sid with rpm 6 and dnf 5. This
# archive's sid is a snapshot whose Release has expired.
rpm_roots=("bookworm-rpm bookworm rpm,rpm2cpio,cpio,dnf,zypper,gpg,gpgv,curl,ca-certificates"
  "sid-dnf5 sid dnf5,rpm,rpm2cpio,cpio,gpg,gpgv,curl,ca-certificates")
lay_rpm_roots() { # ROOTS
  local row name suite include pids=() status=0
  mkdir -p "$1/laying"
  for row in "${rpm_roots[@]}"; do
    read -r name suite include <<<"$row"
    [ -s "$1/$name.tgz" ] && continue
    mmdebstrap --variant=minbase --quiet --aptopt='Acquire::Check-Valid-Until "false"' \
      --include="$include" "$suite" "$1/laying/$name.tgz" >"$1/$name.log" 2>&1 &&
      mv "$1/laying/$name.tgz" "$1/" || { cat "$1/$name.log"; echo "gate test: mmdebstrap could not lay $name"; exit 1; } &
    pids+=($!)
  done
  for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" || status=1; done
  return $status
}
if [ "${1:-}" = --lay-only ]; then
  [ $# -eq 2 ] || { echo "usage: gate_test.sh --lay-only ROOTS"; exit 2; }
  mkdir -p "$2"
  lay_rpm_roots "$2"
  exit
fi
[ $# -ge 5 ] || { echo "usage: gate_test.sh RELEASE SWAPPED ROOTS REBUILDER REBUILDER..."; exit 2; }
release=$(cd "$1" && pwd) swapped=$(cd "$2" && pwd) roots=$(cd "$3" && pwd)
shift 3
rebuilders=("$@")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$top/packaging/gpg_agents.sh"
. "$top/packaging/loopback.sh"
export LC_ALL=C.UTF-8
say() { echo "gate test: $*"; }
fail() { echo "gate test: $*"; exit 1; }
: "${BREVIO_SIGNING_KEY:?must name the key that signed RELEASE}"
repository=$top/packaging/repository/repository.sh
archive=$(cd "$release" && ls brevio-*.tar.gz)
version=${archive#brevio-}
version=${version%.tar.gz}
deb=brevio_${version}_amd64.deb rpm=brevio-$version-1.x86_64.rpm
for suite in bookworm trixie; do
  [ -s "$roots/$suite-minbase.tgz" ] || fail "no $roots/$suite-minbase.tgz (packaging/repository/tests/lay_roots.sh)"
done
[ "$(find "$release/rebuilds" -name '*.rebuilt.*.asc' | wc -l)" -ge 2 ] || fail "$release/rebuilds holds fewer than two statements"
lay_rpm_roots "$roots"

# A folder of the test's own, beside ROOTS: on the release's file system,
# whose files it links rather than copies (/tmp may be another).
work=$(mktemp -d "$roots/gate.XXXXXX")
# (Keyrings made here lie in a folder of their own under TMPDIR: gpg-agent's
# socket in a home under a deep checkout would pass the length that a
# socket's path may have.)
keyrings=$(mktemp -d)
finish() {
  stop_loopback_server
  stop_gpg_agents "$work" "$keyrings"
  rm -rf --one-file-system "$work" "$keyrings"
}
trap finish EXIT
mkdir -p "$work/serve"
start_loopback_server "$work/serve" "$work/server.log" || fail "no server on 127.0.0.1"
url=http://127.0.0.1:$loopback_port/repo
export BREVIO_REPO_URL=$url
# The copies of the release made here lie away from its kept packages.
export BREVIO_BUILDROOT_PACKAGES=${BREVIO_BUILDROOT_PACKAGES:-$(dirname "$release")/buildroot-packages}
serve() { ln -sfn "$1" "${serve_dir:-$work/serve}/repo"; } # TREE
# What a tree holds: names, kinds, links and sums.
tree_state() { (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k 2); } # TREE
publish() { # TREE RELEASE LOG
  "$repository" "$1" "$2" >"$3" 2>&1
}

# The repository: a statement that comes later, and statements that must
# be refused.
statements=("$release"/rebuilds/*.rebuilt.*.asc)
early=$work/early/$(basename "$release")
mkdir -p "$work/early"
cp -al "$release" "$early"
rm "$early/rebuilds/${statements[1]##*/}"
tree=$work/tree
publish "$tree" "$early" "$work/early.log" || { cat "$work/early.log"; fail "the first publication failed"; }
[ -f "$tree/releases/$version/rebuilds/${statements[0]##*/}" ] || fail "the first statement was not published"
[ ! -e "$tree/releases/$version/rebuilds/${statements[1]##*/}" ] || fail "a statement not yet added was published"
for f in SHA256SUMS SHA256SUMS.asc "brevio-$version.buildinfo" "brevio-$version.buildroot"; do
  cmp -s "$release/$f" "$tree/releases/$version/$f" || fail "releases/$version/$f is not the release's"
done
indexes=' \./(deb/dists/|deb/\.published|rpm/[^/]*/(repodata|\.published)|\.lock)'
before=$(tree_state "$tree" | grep -Ev "$indexes")
"$top/packaging/release/rebuilders/add_statement.sh" "$early" "${statements[1]}" >/dev/null
publish "$tree" "$early" "$work/later.log" || { cat "$work/later.log"; fail "the publication after a statement was added failed"; }
changed=$(diff <(echo "$before") <(tree_state "$tree" | grep -Ev "$indexes") | grep '^[<>]' || true)
grep -q "rebuilds/${statements[1]##*/}" <<<"$changed" || fail "the statement added later was not published"
others=$(grep -v "rebuilds/${statements[1]##*/}" <<<"$changed" | grep -Ev '\./(releases/[^/]*/rebuilds|brevio\.sources|brevio\.repo|[A-Za-z.-]*keyring\.gpg|RPM-GPG-KEY-brevio)$' || true)
[ -z "$others" ] || fail "more changed than the statement added later: $others"
say "a statement added after a publication is in releases/$version/rebuilds/ after the next; nothing else changed but the indexes"
# Refused: a statement changed after signing, and one on another release
# (the release's statement beside the swapped release); the tree as it was.
changed_release=$work/changed/$(basename "$release")
mkdir -p "$work/changed"
cp -al "$release" "$changed_release"
f=$changed_release/rebuilds/${statements[0]##*/}
sed "s/^ [0-9a-f]\{64\}\( brevio_.*_amd64\.deb\)\$/ $(printf '0%.0s' $(seq 64))\1/" "${statements[0]}" >"$f.new"
cmp -s "$f.new" "$f" && fail "the statement's amd64 line could not be changed"
mv "$f.new" "$f"
other_release=$work/other/$(basename "$swapped")
mkdir -p "$work/other"
cp -al "$swapped" "$other_release"
rm -rf "$other_release/rebuilds"
mkdir "$other_release/rebuilds"
cp "${statements[0]}" "$other_release/rebuilds/"
# A statement under another rebuilder's name, which brevio-verify would
# fetch as that rebuilder's.
misnamed_release=$work/misnamed/$(basename "$release")
mkdir -p "$work/misnamed"
cp -al "$release" "$misnamed_release"
rm "$misnamed_release/rebuilds/${statements[1]##*/}"
cp "${statements[0]}" "$misnamed_release/rebuilds/${statements[1]##*/}"
state=$(tree_state "$tree")
for row in "changed|$changed_release|a bad signature by" "other|$other_release|its sums are not those of the release's files" \
    "misnamed|$misnamed_release|it is signed by [0-9A-F]*, whose statement is named"; do
  IFS='|' read -r what from words <<<"$row"
  status=0
  publish "$tree" "$from" "$work/refused-$what.log" || status=$?
  [ $status -ne 0 ] || { cat "$work/refused-$what.log"; fail "$what: a statement that does not check was published"; }
  grep -q "refused the statement rebuilds/.*$words.*nothing published" "$work/refused-$what.log" ||
    { cat "$work/refused-$what.log"; fail "$what: not refused in the words expected ($words)"; }
  [ "$(tree_state "$tree")" = "$state" ] || fail "$what: the refused publication changed the tree"
done
say "refused, the tree as it was: a statement changed after signing, one on another release, and one under another rebuilder's name"

# The trees below are made as one who holds the maintainers' key and
# serves the repository would make them: packages rebuilt and signed,
# indexes made anew and signed with that key. Each is TREE, hard-linked,
# with files added or removed, never changed in place.
. "$top/packaging/release/shared/signing_key.sh"
. "$top/packaging/release/shared/release_files.sh"
arm() { rm -rf "$2"; cp -al "$1" "$2"; } # TREE COPY
# The indexes of TREE made anew over what its pool and rpm/x86_64 hold
# (EDIT-DEB and EDIT-RPM, where given, change them before they are
# signed), signed with the maintainers' key.
reindex() { # TREE [EDIT-DEB [EDIT-RPM]]
  local tree=$1 dists=$1/deb/dists/stable a
  rm -rf "$dists" "$tree/rpm/x86_64/repodata"
  mkdir -p "$dists/main/binary-amd64"
  (cd "$tree/deb" && apt-ftparchive --arch amd64 packages pool/main) >"$dists/main/binary-amd64/Packages"
  [ -z "${2:-}" ] || "$2" "$dists/main/binary-amd64/Packages"
  a=APT::FTPArchive::Release
  (cd "$dists" && apt-ftparchive -o $a::Origin=brevio -o $a::Label=brevio -o $a::Suite=stable -o $a::Codename=stable \
    -o $a::Architectures=amd64 -o $a::Components=main release .) >"$work/Release"
  gpg --batch --yes --local-user "$BREVIO_SIGNING_KEY!" --clearsign -o "$dists/InRelease" "$work/Release"
  # (gz, as the repository serves it, whatever createrepo_c's own default: relabel_rpm rewrites it.)
  createrepo_c --quiet --no-database --general-compress-type=gz "$tree/rpm/x86_64" >/dev/null
  [ -z "${3:-}" ] || "$3" "$tree/rpm/x86_64"
  gpg --batch --yes --local-user "$BREVIO_SIGNING_KEY!" --armor --detach-sign \
    -o "$tree/rpm/x86_64/repodata/repomd.xml.asc" "$tree/rpm/x86_64/repodata/repomd.xml"
}
# A .deb made from DEB: CONTROL-EDIT (sed) on its control file, and, where
# given, a preinst that leaves /attacker-ran behind and runs SCRIPT.
forge_deb() { # DEB OUT CONTROL-EDIT [SCRIPT]
  local scratch unpacked
  # (A folder of its own: the clients' tables forge beside each other.)
  scratch=$(mktemp -d "$work/forge-deb.XXXXXX")
  unpacked=$scratch/package
  dpkg-deb -R "$1" "$unpacked"
  # (A control file may end in a blank line, after which a field added
  # would start a second paragraph.)
  sed -i '/^$/d' "$unpacked/DEBIAN/control"
  sed -i "$3" "$unpacked/DEBIAN/control"
  if [ $# -ge 4 ]; then
    printf '#!/bin/sh\ntouch /attacker-ran\n%s\n' "$4" >"$unpacked/DEBIAN/preinst"
    chmod 0755 "$unpacked/DEBIAN/preinst"
  fi
  dpkg-deb --root-owner-group -b "$unpacked" "$2" >/dev/null
  rm -rf "$scratch"
}
# An .rpm NAME-VERSION-1.ARCH that holds FILES (paths of the release's
# x86_64 .rpm), with scriptlets before the transaction and before it is
# installed (%pretrans, which rpm 6 runs apart from the package's other
# steps, and %pre) that leave /attacker-ran behind (in Lua, which rpm runs
# itself: an install root has no shell), and the HEADER lines; signed with
# the maintainers' key.
forge_rpm() { # NAME VERSION ARCH OUT HEADER FILES...
  local name=$1 version=$2 arch=$3 out=$4 header=$5 top=$work/forge-rpm f
  shift 5
  rm -rf "$top"
  mkdir -p "$top/payload"
  # (Through a file: cpio stops reading at its trailer, SIGPIPE for rpm2cpio.)
  rpm2cpio "$release/$rpm" >"$top/payload.cpio"
  (cd "$top/payload" && cpio -idm --quiet <"$top/payload.cpio")
  {
    echo '%define _binaries_in_noarch_packages_terminate_build 0'
    printf 'Name: %s\nVersion: %s\nRelease: 1\nSummary: forged\nLicense: MIT\nBuildArch: %s\nAutoReqProv: no\n%s\n' \
      "$name" "$version" "$arch" "$header"
    printf '%%description\nforged\n'
    printf '%%%s -p <lua>\nio.open("/attacker-ran", "w"):close()\n' pretrans pre
    printf '%%install\n'
    # (Quoted: the test's folder may lie under a path with blanks.)
    for f in "$@"; do printf 'install -D -m 0755 "%s" "%%{buildroot}%s"\n' "$top/payload$f" "$f"; done
    printf '%%files\n'
    printf '%s\n' "$@"
  } >"$top/forged.rpm.in"
  rpmbuild --quiet --define "_topdir $top" --define "_build_id_links none" --target "$arch" -bb "$top/forged.rpm.in" \
    >"$top/log" 2>&1 || { cat "$top/log"; fail "rpmbuild could not forge $name"; }
  cp "$top/RPMS/$arch/$name-$version-1.$arch.rpm" "$out"
  rpm_sign "$BREVIO_SIGNING_KEY" "$out" >/dev/null
}
pool=deb/pool/main/b/brevio
keyring_deb=$(cd "$tree/deb/pool/main/b/brevio-archive-keyring" && ls brevio-archive-keyring_*_all.deb | sort -V | tail -n 1)
keyring_version=${keyring_deb#brevio-archive-keyring_}
keyring_version=${keyring_version%_all.deb}
verify_deb=brevio-verify_${version}_amd64.deb verify_rpm=brevio-verify-$version-1.x86_64.rpm

# The swapped tree: the swapped packages, and the release's own evidence.
swapped_tree=$work/swapped-tree
arm "$tree" "$swapped_tree"
rm "$swapped_tree/$pool/$deb" "$swapped_tree/rpm/x86_64/$rpm"
cp "$swapped/$deb" "$swapped_tree/$pool/"
cp "$swapped/$rpm" "$swapped_tree/rpm/x86_64/"
reindex "$swapped_tree"
# brevio-verify of the released version, changed.
checker_tree=$work/checker-tree
arm "$tree" "$checker_tree"
rm "$checker_tree/$pool/$verify_deb"
forge_deb "$release/$verify_deb" "$checker_tree/$pool/$verify_deb" 's/^Description: /Description: changed /'
rm "$checker_tree/rpm/x86_64/$verify_rpm"
forge_rpm brevio-verify "$version" x86_64 "$checker_tree/rpm/x86_64/$verify_rpm" "" /usr/bin/brevio
reindex "$checker_tree"
# Without the statements folder.
bare_tree=$work/bare-tree
arm "$tree" "$bare_tree"
rm -rf "${bare_tree:?}/releases/$version/rebuilds"
# The first rebuilder's statement under the second's name too.
twice_tree=$work/twice-tree
arm "$tree" "$twice_tree"
twice=$twice_tree/releases/$version/rebuilds/$(basename "$release").rebuilt.${rebuilders[1]}.asc
rm "$twice"
cp "$tree/releases/$version/rebuilds/$(basename "$release").rebuilt.${rebuilders[0]}.asc" "$twice"
# A key that no one pinned, which the user has in rebuilders.d all the
# same, signs a statement on the release, served under the second
# rebuilder's name.
stranger_keys=$keyrings/stranger
mkdir -m 700 "$stranger_keys"
GNUPGHOME=$stranger_keys gpg --batch --passphrase '' --quick-gen-key "stranger <stranger@brevio.example>" ed25519 sign 1d 2>/dev/null
stranger=$(GNUPGHOME=$stranger_keys gpg --batch --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
stranger_tree=$work/stranger-tree
arm "$tree" "$stranger_tree"
rm "$stranger_tree/releases/$version/rebuilds/$(basename "$release").rebuilt.${rebuilders[1]}.asc"
GNUPGHOME=$stranger_keys write_statement "$stranger" "$release" "$release" \
  "$stranger_tree/releases/$version/rebuilds/$(basename "$release").rebuilt.${rebuilders[1]}.asc"
# A newer release, 0.9.0: the release's packages under that version, its
# SHA256SUMS signed by the maintainers, and, in newer-tree, both
# rebuilders' statements on it (as a real newer release would have); in
# unstated-tree, none.
newer_version=0.9.0
newer=$work/newer/brevio-$newer_version
newer_deb=brevio_${newer_version}_amd64.deb newer_rpm=brevio-$newer_version-1.x86_64.rpm
mkdir -p "$newer"
forge_deb "$release/$deb" "$newer/$newer_deb" "s/^Version: .*/Version: $newer_version/"
brevio_files=$(rpm -qpl "$release/$rpm" | grep -v '/usr/share/\(doc\|man\|licenses\)/' | grep '^/usr/bin/')
# shellcheck disable=SC2086 # one path a word
forge_rpm brevio "$newer_version" x86_64 "$newer/$newer_rpm" "" $brevio_files
sed "s/^Version: $version\$/Version: $newer_version/" "$release/brevio-$version.buildinfo" >"$newer/brevio-$newer_version.buildinfo"
(cd "$newer" && sha256sum "$newer_deb" "$newer_rpm" "brevio-$newer_version.buildinfo" >SHA256SUMS)
gpg --batch --yes --local-user "$BREVIO_SIGNING_KEY!" --armor --detach-sign -o "$newer/SHA256SUMS.asc" "$newer/SHA256SUMS"
unstated_tree=$work/unstated-tree
arm "$tree" "$unstated_tree"
cp "$newer/$newer_deb" "$unstated_tree/$pool/"
cp "$newer/$newer_rpm" "$unstated_tree/rpm/x86_64/"
mkdir -p "$unstated_tree/releases/$newer_version/rebuilds"
cp "$newer/SHA256SUMS" "$newer/SHA256SUMS.asc" "$newer/brevio-$newer_version.buildinfo" "$unstated_tree/releases/$newer_version/"
reindex "$unstated_tree"
newer_tree=$work/newer-tree
arm "$unstated_tree" "$newer_tree"
for k in "${rebuilders[@]}"; do
  write_statement "$k" "$newer" "$newer" "$newer_tree/releases/$newer_version/rebuilds/brevio-$newer_version.rebuilt.$k.asc"
done
# The release's own file served at the path of the unrebuilt 0.9.0.
oldfiles_tree=$work/oldfiles-tree
arm "$tree" "$oldfiles_tree"
cp "$release/$deb" "$oldfiles_tree/$pool/$newer_deb"
# A newer keyring package and brevio-release, each with a script that runs
# as root before it is installed: the keyring's turns the gate off and
# takes /usr/bin/brevio over.
keyring_tree=$work/keyring-tree
arm "$tree" "$keyring_tree"
forged_keyring=$keyring_tree/deb/pool/main/b/brevio-archive-keyring/brevio-archive-keyring_$keyring_version.1_all.deb
forge_deb "$tree/deb/pool/main/b/brevio-archive-keyring/$keyring_deb" "$forged_keyring" \
  "s/^Version: .*/Version: $keyring_version.1/; \$a Replaces: brevio" "rm -f /etc/brevio/rebuilders"
forge_rpm brevio-release "$keyring_version.1" noarch "$keyring_tree/rpm/x86_64/brevio-release-$keyring_version.1-1.noarch.rpm" ""
reindex "$keyring_tree"
# A package of another name that stands in for brevio and ships
# /usr/bin/brevio: Provides, Replaces and Conflicts for apt; Obsoletes and
# Provides for dnf.
other_tree=$work/other-tree
arm "$tree" "$other_tree"
forge_deb "$release/$deb" "$other_tree/$pool/brevio-ng_1.0_amd64.deb" \
  "s/^Package: .*/Package: brevio-ng/; s/^Version: .*/Version: 1.0/; \$a Provides: brevio\nReplaces: brevio\nConflicts: brevio" ":"
# shellcheck disable=SC2086 # one path a word
forge_rpm brevio-ng 1.0 x86_64 "$other_tree/rpm/x86_64/brevio-ng-1.0-1.x86_64.rpm" \
  "Obsoletes: brevio < 1:0
Provides: brevio = 1:0" $brevio_files
reindex "$other_tree"
# An index that names the released file as version 0.9.0.
relabel_deb() { sed -i "/^Package: brevio\$/,/^\$/ s/^Version: $version\$/Version: $newer_version/" "$1"; } # PACKAGES
# Rewrites primary.xml in RPM-MD FOLDER by a regular expression (Python's,
# over the whole file), and repomd.xml with it.
edit_primary() { # RPM-MD-FOLDER PATTERN REPLACEMENT
  python3 - "$1" "$2" "$3" <<'PY'
import gzip, hashlib, os, re, sys
top, pattern, replacement = sys.argv[1:]
repomd_path = os.path.join(top, "repodata/repomd.xml")
repomd = open(repomd_path).read()
block = re.search(r'<data type="primary">.*?</data>', repomd, re.S).group(0)
href = re.search(r'href="([^"]+)"', block).group(1)
text = gzip.open(os.path.join(top, href)).read().decode()
changed = re.sub(pattern, replacement, text, flags=re.S)
assert changed != text, "primary.xml does not match " + pattern
raw = changed.encode()
packed = gzip.compress(raw, mtime=0)
name = "repodata/%s-primary.xml.gz" % hashlib.sha256(packed).hexdigest()
open(os.path.join(top, name), "wb").write(packed)
os.remove(os.path.join(top, href))
new_block = block.replace(href, name)
new_block = re.sub(r'<checksum type="sha256">\w+</checksum>', '<checksum type="sha256">%s</checksum>' % hashlib.sha256(packed).hexdigest(), new_block)
new_block = re.sub(r'<open-checksum type="sha256">\w+</open-checksum>', '<open-checksum type="sha256">%s</open-checksum>' % hashlib.sha256(raw).hexdigest(), new_block)
new_block = re.sub(r'<size>\d+</size>', '<size>%d</size>' % len(packed), new_block)
new_block = re.sub(r'<open-size>\d+</open-size>', '<open-size>%d</open-size>' % len(raw), new_block)
open(repomd_path, "w").write(repomd.replace(block, new_block))
PY
}
relabel_rpm() { # RPM-MD FOLDER
  edit_primary "$1" '(<name>brevio</name>\s*<arch>x86_64</arch>\s*<version epoch="0" ver=")'"${version//./\\.}"'"' '\g<1>'"$newer_version"'"'
}
relabel_tree=$work/relabel-tree
arm "$tree" "$relabel_tree"
reindex "$relabel_tree" relabel_deb relabel_rpm
grep -q "^Version: $newer_version\$" "$relabel_tree/deb/dists/stable/main/binary-amd64/Packages" || fail "the relabelled index names no $newer_version"
# A small .deb of NAME and VERSION that holds one file of its own, with a
# preinst that leaves /attacker-ran behind and runs SCRIPT, where given.
small_deb() { # NAME VERSION OUT [SCRIPT]
  local unpacked
  unpacked=$(mktemp -d "$work/small-deb.XXXXXX")
  chmod 0755 "$unpacked"
  mkdir -p "$unpacked/DEBIAN" "$unpacked/usr/share/$1"
  echo "$1 $2" >"$unpacked/usr/share/$1/version"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: gate test <test@brevio.example>\nDescription: %s\n' \
    "$1" "$2" "the gate test's own" >"$unpacked/DEBIAN/control"
  if [ $# -ge 4 ]; then
    printf '#!/bin/sh\ntouch /attacker-ran\n%s\n' "$4" >"$unpacked/DEBIAN/preinst"
    chmod 0755 "$unpacked/DEBIAN/preinst"
  fi
  dpkg-deb --root-owner-group -b "$unpacked" "$3" >/dev/null
  rm -rf "$unpacked"
}
# A package of a new name whose stanza is spelled as apt reads it, and no
# pattern of "Package: " and "SHA256: " would: field names in lower case,
# a tab or nothing after the colon.
spelled_tree=$work/spelled-tree
arm "$tree" "$spelled_tree"
small_deb gate-test-spelled 1 "$spelled_tree/$pool/gate-test-spelled_1_all.deb" "rm -f /etc/brevio/rebuilders"
respell_deb() { # PACKAGES
  sed -i '/^Package: gate-test-spelled$/,/^$/ { s/^\([A-Za-z0-9-]*\): /\L\1:\t/; s/^\(sha256\|size\):\t/\1:/ }' "$1"
  grep -q '^package:	gate-test-spelled$' "$1" && grep -q '^sha256:[0-9a-f]' "$1"
}
reindex "$spelled_tree" respell_deb
# brevio's index naming a package of a new name, signed by the maintainers'
# key and by keys that no one trusts: a second signature in InRelease, and
# a second and a third in Release.gpg (armoured, as apt reads it) beside
# a Release that stands alone.
# apt takes each on its one good signature, as it takes Debian's own
# InRelease where one of its keys is missing.
cosigned_tree=$work/cosigned-tree
arm "$tree" "$cosigned_tree"
small_deb gate-test-cosigned 1 "$cosigned_tree/$pool/gate-test-cosigned_1_all.deb" "rm -f /etc/brevio/rebuilders"
reindex "$cosigned_tree"
cp "$work/Release" "$work/cosigned-Release"
cosigners=$keyrings/cosigners
mkdir -m 700 "$cosigners"
gpg --batch --pinentry-mode loopback --passphrase '' --export-secret-keys "$BREVIO_SIGNING_KEY" |
  GNUPGHOME=$cosigners gpg --batch --quiet --import 2>/dev/null
for who in second third; do
  GNUPGHOME=$cosigners gpg --batch --passphrase '' --quick-gen-key "$who signer <$who@brevio.example>" ed25519 sign 1d 2>/dev/null
done
cosigner() { GNUPGHOME=$cosigners gpg --batch --with-colons --list-keys "<$1@brevio.example>" | awk -F: '$1 == "fpr" { print $10; exit }'; }
second_signer=$(cosigner second) third_signer=$(cosigner third)
dists=$cosigned_tree/deb/dists/stable
rm "$dists/InRelease"
GNUPGHOME=$cosigners gpg --batch --local-user "$BREVIO_SIGNING_KEY!" --local-user "$second_signer!" \
  --clearsign -o "$dists/InRelease" "$work/cosigned-Release"
[ "$(gpgv --status-fd 1 --keyring "$tree/brevio-archive-keyring.gpg" "$dists/InRelease" 2>/dev/null | grep -c '^\[GNUPG:\] NEWSIG')" = 2 ] ||
  fail "the cosigned InRelease does not hold two signatures"
cosigned3_tree=$work/cosigned3-tree
arm "$cosigned_tree" "$cosigned3_tree"
dists=$cosigned3_tree/deb/dists/stable
rm "$dists/InRelease"
cp "$work/cosigned-Release" "$dists/Release"
GNUPGHOME=$cosigners gpg --batch --local-user "$BREVIO_SIGNING_KEY!" --local-user "$second_signer!" \
  --local-user "$third_signer!" --armor --detach-sign -o "$dists/Release.gpg" "$dists/Release"
# brevio's index lists a name that another repository serves a newer
# version of: the machine's own file: repository, /srv/other.
listed_tree=$work/listed-tree
arm "$tree" "$listed_tree"
small_deb gate-test-tool 1 "$listed_tree/$pool/gate-test-tool_1_all.deb"
reindex "$listed_tree"
mkdir -p "$work/other-origin"
small_deb gate-test-tool 2 "$work/other-origin/gate-test-tool_2_all.deb"
(cd "$work/other-origin" && apt-ftparchive packages . >Packages)
# brevio's index lists that other origin's update itself, the same bytes.
samebytes_tree=$work/samebytes-tree
arm "$tree" "$samebytes_tree"
cp "$work/other-origin/gate-test-tool_2_all.deb" "$samebytes_tree/$pool/"
reindex "$samebytes_tree"
# The newer release's genuine brevio, stated, whose stanza gains
# "Breaks: brevio-verify": apt would remove the gate to install it; and
# brevio-verify's stanza loses "Protected: yes", as if the index could
# lift dpkg's protection.
breaks_tree=$work/breaks-tree
arm "$newer_tree" "$breaks_tree"
add_breaks() { # PACKAGES
  sed -i -e "/^Package: brevio\$/,/^\$/ { /^Version: $newer_version\$/a Breaks: brevio-verify
  }" -e '/^Package: brevio-verify$/,/^$/ { /^Protected: yes$/d }' "$1"
  grep -q '^Breaks: brevio-verify$' "$1" && ! grep -q '^Protected: yes$' "$1"
}
reindex "$breaks_tree" add_breaks
# A stanza that gives the file's SHA512 alone, as apt accepts it.
sha512only_tree=$work/sha512only-tree
arm "$tree" "$sha512only_tree"
small_deb gate-test-sha512 1 "$sha512only_tree/$pool/gate-test-sha512_1_all.deb" "rm -f /etc/brevio/rebuilders"
sha512_alone() { # PACKAGES
  local sum
  sum=$(sha512sum <"$sha512only_tree/$pool/gate-test-sha512_1_all.deb" | cut -d' ' -f1)
  sed -i -e '/^Package: gate-test-sha512$/,/^$/ { /^\(MD5sum\|SHA1\|SHA256\|SHA512\):/d }' \
    -e "/^Package: gate-test-sha512\$/,/^\$/ s/^Size: .*/&\nSHA512: $sum/" "$1"
  [ "$(sed -n '/^Package: gate-test-sha512$/,/^$/p' "$1" | grep -Ec '^(MD5sum|SHA1|SHA256|SHA512):')" = 1 ]
}
reindex "$sha512only_tree" sha512_alone
# brevio's repository as a weakened brevio.sources reaches it: an index
# that no one signed (Trusted: yes), and one signed by another key alone
# (a Signed-By that holds that key beside brevio's).
unsigned_tree=$work/unsigned-tree
arm "$tree" "$unsigned_tree"
small_deb gate-test-unsigned 1 "$unsigned_tree/$pool/gate-test-unsigned_1_all.deb" "rm -f /etc/brevio/rebuilders"
# For dnf and zypper: an unsigned .rpm of a new name in brevio's metadata,
# which a brevio.repo of gpgcheck=0 lets them install; and one that the
# maintainers' key signed, standing for no package of brevio's.
forge_rpm gate-test-unsigned 1 x86_64 "$unsigned_tree/rpm/x86_64/gate-test-unsigned-1-1.x86_64.rpm" ""
rpmsign --delsign "$unsigned_tree/rpm/x86_64/gate-test-unsigned-1-1.x86_64.rpm" >/dev/null 2>&1
forge_rpm gate-test-signed 1 x86_64 "$unsigned_tree/rpm/x86_64/gate-test-signed-1-1.x86_64.rpm" ""
reindex "$unsigned_tree"
rm "$unsigned_tree/deb/dists/stable/InRelease"
cp "$work/Release" "$unsigned_tree/deb/dists/stable/Release"
secondkey_tree=$work/secondkey-tree
arm "$tree" "$secondkey_tree"
small_deb gate-test-secondkey 1 "$secondkey_tree/$pool/gate-test-secondkey_1_all.deb" "rm -f /etc/brevio/rebuilders"
reindex "$secondkey_tree"
rm "$secondkey_tree/deb/dists/stable/InRelease"
GNUPGHOME=$cosigners gpg --batch --local-user "$second_signer!" --clearsign -o "$secondkey_tree/deb/dists/stable/InRelease" "$work/Release"
GNUPGHOME=$cosigners gpg --batch --export "$second_signer" >"$work/second-signer.gpg"
serve "$tree"

# The rebuilders' pins and keys, for /etc/brevio.
mkdir -p "$work/pins/rebuilders.d"
for k in "${rebuilders[@]}"; do
  gpg --batch --export "$k" >"$work/pins/rebuilders.d/$k.gpg"
  [ -s "$work/pins/rebuilders.d/$k.gpg" ] || fail "no public key $k in the keyring"
done
# One armoured, as a user may have it.
gpg --batch --armor --export "${rebuilders[0]}" >"$work/pins/rebuilders.d/first.asc"
rm "$work/pins/rebuilders.d/${rebuilders[0]}.gpg"
printf '# the rebuilders I trust\n' >"$work/pins/rebuilders"
printf '%s  # a rebuilder\n' "${rebuilders[@]}" >>"$work/pins/rebuilders"
GNUPGHOME=$stranger_keys gpg --batch --export "$stranger" >"$work/stranger.gpg"
n=${#rebuilders[@]}
# ROOT/etc/brevio as CONFIG says.
pin() { # ROOT CONFIG
  rm -rf "$1/etc/brevio"
  if [ "$2" != off ]; then cp -r "$work/pins" "$1/etc/brevio"; fi
  case $2 in
    min3) echo "min 3" >>"$1/etc/brevio/rebuilders" ;;
    badline) echo "ABCDEF this is no fingerprint" >>"$1/etc/brevio/rebuilders" ;;
    nokey) rm "$1/etc/brevio/rebuilders.d/first.asc" ;;
    stranger) cp "$work/stranger.gpg" "$1/etc/brevio/rebuilders.d/" ;;
  esac
}

# Each case: NAME|TREE|CONFIG|COMMAND|EXPECT|WORDS, run with brevio and
# brevio-verify of the release installed, with
#   TREE    the tree served: good, swapped, checker, bare, twice, stranger,
#           newer, unstated, keyring, other, relabel, or none (nothing)
#   CONFIG  pinned, min3, badline, nokey, stranger or off
#   EXPECT  0; fails (not 0); or refused: not 0, and nothing installed,
#           removed or run (the package manager's log, the installed
#           packages and /usr/bin/brevio as before, no script's mark)
# WORDS, a pattern for grep -E, must be in what the command printed.
run_cases() { # RUNNER CASE...
  local runner=$1 row name where config command expect words out status
  shift
  for row in "$@"; do
    IFS='|' read -r name where config command expect words <<<"$row"
    case $where in
      good) case_tree=$tree ;;
      none) case_tree=$work/nothing ;;
      *) case_tree=$work/$where-tree ;;
    esac
    status=0
    out=$("$runner" "$config" "$command" "$expect" 2>&1) || status=$?
    name=${case_prefix:-}$name
    if [ "$expect" = 0 ] && [ $status -ne 0 ]; then printf '%s\n' "$out"; fail "$name: failed ($status)"; fi
    if [ "$expect" != 0 ] && [ $status -eq 0 ]; then printf '%s\n' "$out"; fail "$name: not refused"; fi
    if grep -q '^CASE: ' <<<"$out"; then printf '%s\n' "$out"; fail "$name: $(grep '^CASE: ' <<<"$out" | head -n 1)"; fi
    grep -Eq -- "$words" <<<"$out" || { printf '%s\n' "$out"; fail "$name: not in the words expected: $words"; }
    [[ $out != *$'\e'* ]] || fail "$name: a terminal's escape reached the output"
    say "$name: $(grep -E -- "$words" <<<"$out" | head -n 1)"
  done
}

mkdir -p "$work/rpmbuild"
curl -fsS -o "$work/RPM-GPG-KEY-brevio" "$url/RPM-GPG-KEY-brevio"
# What the packages of every tree need from the system, which it provides.
needs=$(for f in "$release/$rpm" "$swapped/$rpm" "$release/$verify_rpm" "$newer/$newer_rpm"; do
  rpm -qpR "$f" 2>/dev/null; done | grep -v '^rpmlib(\|^(' | sort -u | sed 's/^/Provides: /')
# (A rich dependency, "(A if B)", holds while B is not installed.)
cat >"$work/rpmbuild/system.rpm.in" <<RECIPE
Name: gate-test-system
Version: 1
Release: 1
Summary: What the gate test's install root stands for
License: MIT
BuildArch: noarch
$needs
%description
Stands for the system.
%files
RECIPE
rpmbuild --quiet --define "_topdir $work/rpmbuild" -bb "$work/rpmbuild/system.rpm.in" >/dev/null 2>&1 ||
  fail "rpmbuild could not make the test's system package"

# A package of another origin, signed by no key of brevio's.
cat >"$work/rpmbuild/other.rpm.in" <<'RECIPE'
Name: other-origin-tool
Version: 1
Release: 1
Summary: A package of another origin
License: MIT
BuildArch: noarch
%description
Another origin's.
%install
mkdir -p "%{buildroot}/usr/share/other-origin-tool"
echo 1 >"%{buildroot}/usr/share/other-origin-tool/version"
%files
/usr/share/other-origin-tool
RECIPE
rpmbuild --quiet --define "_topdir $work/rpmbuild" -bb "$work/rpmbuild/other.rpm.in" >/dev/null 2>&1 ||
  fail "rpmbuild could not make another origin's package"
# Its update, in that origin's own repository (unsigned, as a local one).
sed -e 's/^Version: 1$/Version: 2/' -e 's/^echo 1 /echo 2 /' "$work/rpmbuild/other.rpm.in" >"$work/rpmbuild/other-2.rpm.in"
rpmbuild --quiet --define "_topdir $work/rpmbuild" -bb "$work/rpmbuild/other-2.rpm.in" >/dev/null 2>&1 ||
  fail "rpmbuild could not make another origin's update"
mkdir -p "$work/other-rpm-origin"
cp "$work/rpmbuild/RPMS/noarch/other-origin-tool-2-1.noarch.rpm" "$work/other-rpm-origin/"
createrepo_c --quiet --no-database "$work/other-rpm-origin" >/dev/null
# brevio's metadata carries that update itself, signed again by brevio's
# key: the same header and payload as that origin's own copy.
resigned_tree=$work/resigned-tree
arm "$tree" "$resigned_tree"
cp "$work/rpmbuild/RPMS/noarch/other-origin-tool-2-1.noarch.rpm" "$resigned_tree/rpm/x86_64/"
rpm_sign "$BREVIO_SIGNING_KEY" "$resigned_tree/rpm/x86_64/other-origin-tool-2-1.noarch.rpm" >/dev/null
reindex "$resigned_tree"
# The release's .rpm up to the end of its header (lead, signatures, header),
# then another build's payload: a genuine header whose payload is not the
# one it names.
payload_offset() { # RPM
  local entries size start
  read -r entries size <<<"$(od -An -tu4 --endian=big -j 104 -N 8 -- "$1")"
  start=$((96 + (16 + 16 * entries + size + 7) / 8 * 8))
  read -r entries size <<<"$(od -An -tu4 --endian=big -j $((start + 8)) -N 8 -- "$1")"
  echo $((start + 16 + 16 * entries + size))
}
{ head -c "$(payload_offset "$release/$rpm")" "$release/$rpm"; tail -c +$(($(payload_offset "$swapped/$rpm") + 1)) "$swapped/$rpm"; } >"$work/spliced.rpm"
# The newer genuine release, stated, whose metadata gives brevio
# "Obsoletes: brevio-verify": dnf or zypper would remove the gate to
# install it.
obsolete_verify() { # RPM-MD FOLDER
  edit_primary "$1" '(<name>brevio</name>\s*<arch>x86_64</arch>\s*<version epoch="0" ver="'"$newer_version"'".*?)(</format>)' \
    '\g<1><rpm:obsoletes><rpm:entry name="brevio-verify"/></rpm:obsoletes>\g<2>'
}
obsoletes_tree=$work/obsoletes-tree
arm "$newer_tree" "$obsoletes_tree"
reindex "$obsoletes_tree" "" obsolete_verify

# Each client's table runs beside the others, with a server of its own,
# whose URL its machine's files name in place of the one the trees were
# published for, or the one that the release's brevio-release names.
own_url() { sed -i -e "s|^URIs: .*/deb\$|URIs: $section_url/deb|" -e "s|^baseurl=.*/rpm/|baseurl=$section_url/rpm/|" "$@"; } # FILE...
section() { # NAME FUNCTION
  serve_dir=$work/serve-$1
  mkdir -p "$serve_dir"
  start_loopback_server "$serve_dir" "$work/server-$1.log" || fail "$1: no server on 127.0.0.1"
  trap stop_loopback_server EXIT
  # (Functions too: the client's table is one.)
  set -E
  # shellcheck disable=SC2064 # the client's name, now
  trap "echo \"gate test: $1: failed: \$BASH_COMMAND (line \$LINENO)\"" ERR
  section_url=http://127.0.0.1:$loopback_port/repo
  serve "$tree"
  "$2"
}

apt_section() { # SUITE
# apt on Debian 12 (bookworm) or 13 (trixie).
local suite=$1
debian=$([ "$suite" = bookworm ] && echo "Debian 12" || echo "Debian 13")
[ "$suite" = bookworm ] || case_prefix="$debian: "
root=$work/$suite
mkdir "$root"
tar -xzf "$roots/$suite-minbase.tgz" -C "$root"
echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$tree/brevio-archive-keyring.gpg" "$root/usr/share/keyrings/"
cp "$tree/brevio.sources" "$root/etc/apt/sources.list.d/"
mkdir -p "$root/etc/apt/keyrings"
cp "$work/second-signer.gpg" "$root/etc/apt/keyrings/"
own_url "$root/etc/apt/sources.list.d/brevio.sources"
# Another repository, of another origin, on the machine itself.
cp -r "$work/other-origin" "$root/srv/other"
echo 'deb [trusted=yes] file:/srv/other ./' >"$root/etc/apt/sources.list.d/other.list"
in_root() { # SCRIPT
  unshare --mount --fork --propagation private -- bash -euo pipefail -c '
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    exec chroot "$1" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$2" </dev/null
  ' _ "$root" "$1"
}
in_root "apt-get update -qq && apt-get install -y -qq brevio brevio-verify" >"$work/$suite-install.log" 2>&1 ||
  { cat "$work/$suite-install.log"; fail "apt could not install brevio and brevio-verify with the gate off"; }
[ -x "$root/usr/bin/brevio-verify" ] && [ -L "$root/etc/dpkg/dpkg.cfg.d/brevio-verify" ] || fail "brevio-verify installed no dpkg hook"
say "$debian: brevio and brevio-verify installed with the gate off"
mkdir -p "$root/srv/local" "$root/srv/user"
cp "$release/$deb" "$root/srv/local/released.deb"
cp "$swapped/$deb" "$root/srv/local/$deb"
# (Another build than the release's: apt would take the release's own
# file from the repository in its place.)
cp "$swapped/$deb" "$root/srv/user/$deb"
# (Where apt's own user may read them; srv/user is another user's.)
chmod 0755 "$root/srv/local" "$root/srv/user" && chmod 0644 "$root/srv/local"/*.deb "$root/srv/user"/*.deb
# brevio with a maintainer script, whose control file names every field
# in lower case: dpkg reads field names in any case, and installs it as
# brevio.
mkdir -m 0755 "$root/srv/cased"
forge_deb "$release/$deb" "$root/srv/cased/$deb" 's/^\([A-Za-z][A-Za-z0-9-]*\):/\L\1:/' "true"
chmod 0644 "$root/srv/cased/$deb"
grep -q '^package: brevio$' <<<"$(dpkg-deb --field "$root/srv/cased/$deb")" || fail "the forged control file is not in lower case"
chown -R 65534:65534 "$root/srv/user"
# An unrebuilt version whose files are the release's, and the release's
# own version with a maintainer script added, for the audit.
mkdir -p "$root/srv/audit"
cp "$newer/$newer_deb" "$root/srv/audit/"
forge_deb "$release/$deb" "$root/srv/audit/scripted.deb" 's/^Version: /Version: /' "true"
# The release's version with /usr/bin/brevio changed, which its own
# conffiles name as a configuration file: the checked package's list
# excuses, not the installed one's.
conffile_scratch=$(mktemp -d "$work/forge-deb.XXXXXX")
dpkg-deb -R "$release/$deb" "$conffile_scratch/package"
printf 'x' >>"$conffile_scratch/package/usr/bin/brevio"
echo /usr/bin/brevio >"$conffile_scratch/package/DEBIAN/conffiles"
dpkg-deb --root-owner-group -b "$conffile_scratch/package" "$root/srv/audit/conffile.deb" >/dev/null
rm -rf "$conffile_scratch"
# A package of another origin that conflicts with brevio-verify.
mkdir -p "$root/srv/conflicting"
small_deb gate-test-conflicting 1 "$work/$suite-conflicting.deb"
forge_deb "$work/$suite-conflicting.deb" "$root/srv/conflicting/gate-test-conflicting_1_all.deb" '$a Conflicts: brevio-verify'
brevio_sum=$(sha256sum <"$root/usr/bin/brevio")
# Brings the root back to the release's brevio, brevio-verify and keyring
# with the gate off, sets /etc/brevio up as CONFIG says, then runs COMMAND;
# with "refused", it also says when anything was installed, removed or run.
apt_case() { # CONFIG COMMAND EXPECT
  pin "$root" off
  serve "$tree"
  # (Not again where the last case left them as they were: most refuse.)
  # (dpkg --verify sees a file's bytes, not its mode.)
  in_root "[ ! -e /attacker-ran ] && [ -x /usr/bin/brevio-verify ] && ! dpkg-query -W brevio-ng >/dev/null 2>&1 &&
    [ \"\$(for p in brevio brevio-verify brevio-archive-keyring; do dpkg-query -W -f '\${Version} ' \$p; done)\" = '$version $version $keyring_version ' ] &&
    [ -z \"\$(dpkg --verify brevio brevio-verify brevio-archive-keyring 2>&1)\" ]" >/dev/null 2>&1 ||
  in_root "rm -f /attacker-ran /var/lib/apt/lists/127.0.0.1[:_]*
    apt-get clean && apt-get update -qq
    ! dpkg-query -W brevio-ng >/dev/null 2>&1 || apt-get purge -y -qq brevio-ng
    apt-get install -y -qq --allow-downgrades --reinstall brevio=$version brevio-verify=$version brevio-archive-keyring=$keyring_version" \
    >"$work/$suite-reset.log" 2>&1 || { cat "$work/$suite-reset.log"; echo "CASE: could not bring the release back"; return 1; }
  [ "$(sha256sum <"$root/usr/bin/brevio")" = "$brevio_sum" ] || { echo "CASE: the release's brevio is not back"; return 1; }
  serve "$case_tree"
  pin "$root" "$1"
  local check=""
  [ "$3" != refused ] || check="
    [ ! -e /attacker-ran ] || echo 'CASE: a maintainer script ran'
    [ \"\$(wc -l </var/log/dpkg.log)\" = \"\$lines\" ] || echo 'CASE: dpkg ran'
    [ \"\$(for p in brevio brevio-verify brevio-archive-keyring; do dpkg-query -W -f '\${Version} ' \$p; done)\" = '$version $version $keyring_version ' ] ||
      echo 'CASE: the installed packages changed'
    [ \"\$(sha256sum </usr/bin/brevio)\" = '$brevio_sum' ] || echo 'CASE: /usr/bin/brevio changed'
    [ -e /etc/brevio/rebuilders ] || echo 'CASE: the gate was turned off'"
  in_root "rm -f /var/lib/apt/lists/127.0.0.1[:_]*
    apt-get clean
    apt-get update -qq || true
    lines=\$(wc -l </var/log/dpkg.log)
    status=0
    $2 || status=\$?
    $check
    exit \$status"
}
nobody='setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent'
gate_off='mv /etc/brevio /root/held &&' gate_on='mv /root/held /etc/brevio &&'
marked='test -e /attacker-ran && echo "a maintainer script ran"'
gate_installed="dpkg-query -W -f 'brevio-verify: \${Status}\\n' brevio-verify"
# apt's update hook leaves unstated versions of brevio's out of apt's
# choices: without its pins, dpkg's hook alone refuses them.
unpinned='rm -f /etc/apt/preferences.d/brevio-verify.pref &&'
# A command that weakens brevio.sources (sed EXPRESSION), has apt read
# it, installs NAME, and puts the file back where that was refused (no
# "|" in it: the cases' fields are split there).
weakened() { # EXPRESSION NAME
  local sources=/etc/apt/sources.list.d/brevio.sources
  printf "cp %s /root/brevio.sources && sed -i '%s' %s && apt-get update -qq >/dev/null 2>&1; if ! apt-get install -y %s; then cp /root/brevio.sources %s; false; fi" \
    "$sources" "$1" "$sources" "$2" "$sources"
}
apt_cases=(
  "audit, as a user, of the installed brevio|good|pinned|$nobody brevio-verify|0|the installed files of brevio are the checked package's"
  "audit after an installed file is changed|good|pinned|printf x >>/usr/bin/brevio-verify && $nobody brevio-verify|fails|installed files differ from the checked brevio-verify package"
  "audit of an unrebuilt version served as an older release's file|oldfiles|pinned|$gate_off dpkg -i /srv/audit/$newer_deb >/dev/null && $gate_on $nobody brevio-verify|fails|the installed version '$newer_version', not the checked package's '$version'"
  "audit of the release's version with a maintainer script added|good|pinned|$gate_off dpkg -i /srv/audit/scripted.deb >/dev/null && $gate_on $nobody brevio-verify|fails|the preinst script: installed, but not in the checked package"
  "audit of the release's version whose own conffiles name a changed /usr/bin/brevio|good|pinned|$gate_off dpkg -i --force-confnew /srv/audit/conffile.deb >/dev/null && $gate_on $nobody brevio-verify|fails|'/usr/bin/brevio': not the package's bytes"
  "apt-get install --reinstall, the gate on|good|pinned|apt-get install -y --reinstall brevio|0|brevio-verify: $n of 2 rebuilders needed counted: $deb"
  "an upgrade with both statements|newer|pinned|apt-get upgrade -y && dpkg-query -W brevio|0|brevio\\s$newer_version"
  "an upgrade beside an unstated brevio, which apt leaves out of its choices|unstated|pinned|apt-get upgrade -y && dpkg-query -W -f 'brevio=\${Version}\\n' brevio|0|^brevio=$version$"
  "another origin's package beside an unstated brevio, in one apt run|unstated|pinned|apt-get install -y gate-test-tool brevio && dpkg-query -W -f '\${Package}=\${Version} ' gate-test-tool brevio && apt-get purge -y -qq gate-test-tool >/dev/null|0|brevio=$version gate-test-tool=2"
  "what apt's update hook said of it|unstated|pinned|true|0|apt leaves 'brevio' $newer_version out of its choices until the rebuilders you pin have stated it: 0 of 2 rebuilders needed counted"
  "the audit beside it names the version that the gate refuses|unstated|pinned|$nobody brevio-verify|0|apt leaves 'brevio' $newer_version out of its choices, which the gate refuses: 0 of 2 rebuilders needed counted"
  "an upgrade without statements, apt's pins taken away|unstated|pinned|$unpinned apt-get upgrade -y|refused|0 of 2 rebuilders needed counted: not enough to trust $newer_deb"
  "another amd64 .deb, indexes signed again|swapped|pinned|apt-get install -y --reinstall brevio|refused|the sum it gives for $deb is not this file's"
  "a changed brevio-verify of the released version|checker|pinned|apt-get install -y --reinstall brevio-verify|refused|the sum it gives for $verify_deb is not this file's"
  "the release's keyring package, the gate on|good|pinned|apt-get install -y --reinstall brevio-archive-keyring|0|$n of 2 rebuilders needed counted: brevio-archive-keyring_${keyring_version}_all.deb"
  "a newer keyring package with a script, apt's pins taken away|keyring|pinned|$unpinned apt-get upgrade -y|refused|brevio-archive-keyring_$keyring_version.1_all.deb: .*/releases/$keyring_version.1/SHA256SUMS not there"
  "a package of another name that stands in for brevio|other|pinned|apt-get install -y brevio-ng|refused|refused to remove 'brevio', which the command that ran dpkg did not name"
  "an index that gives the released file another version, apt's pins taken away|relabel|pinned|$unpinned apt-get upgrade -y|refused|is 'brevio' '$version' 'amd64', not the 'brevio' '$newer_version' 'amd64'"
  "a local .deb without statements|good|pinned|apt-get install -y --allow-downgrades --reinstall /srv/local/$deb|refused|the sum it gives for $deb is not this file's"
  "a local .deb in another user's folder|good|pinned|apt-get install -y --allow-downgrades --reinstall /srv/user/$deb|refused|'/srv/user/$deb' is not root's"
  "dpkg -i of the release's own .deb|good|pinned|dpkg -i /srv/local/released.deb|0|$n of 2 rebuilders needed counted: $deb"
  "dpkg -i of a local .deb without statements|good|pinned|dpkg -i /srv/local/$deb|refused|the sum it gives for $deb is not this file's"
  "dpkg -i of a brevio whose control file names its fields in lower case|good|pinned|dpkg -i /srv/cased/$deb|refused|the sum it gives for $deb is not this file's"
  # (In the root's own mount namespace: / of a chroot is no mount whose
  # propagation unshare could change.)
  "dpkg -i as the first process of a PID namespace, of the release's own .deb|good|pinned|unshare --pid --fork --mount-proc --propagation unchanged dpkg -i /srv/local/released.deb|0|$n of 2 rebuilders needed counted: $deb"
  "dpkg -i as the first process of a PID namespace, of a .deb without statements|good|pinned|unshare --pid --fork --mount-proc --propagation unchanged dpkg -i /srv/local/$deb|refused|the sum it gives for $deb is not this file's"
  "dpkg -R -i of a folder that holds one|good|pinned|dpkg -R -i /srv/local|refused|the sum it gives for $deb is not this file's"
  "dpkg -i of a .deb in another user's folder|good|pinned|dpkg -i /srv/user/$deb|refused|'/srv/user/$deb' is not root's"
  "a stanza spelled as apt reads it, of a new name|spelled|pinned|apt-get install -y gate-test-spelled|refused|'gate-test-spelled', not a package of brevio's releases"
  "an InRelease signed also by a key no one trusts, naming a new name|cosigned|pinned|apt-get install -y gate-test-cosigned|refused|'gate-test-cosigned', not a package of brevio's releases"
  "a Release.gpg of three signatures, two by keys no one trusts, naming a new name|cosigned3|pinned|apt-get install -y gate-test-cosigned|refused|'gate-test-cosigned', not a package of brevio's releases"
  "a stanza that gives SHA512 alone, of a new name|sha512only|pinned|apt-get install -y gate-test-sha512|refused|'gate-test-sha512', not a package of brevio's releases"
  "brevio.sources weakened to Trusted: yes, its index unsigned, naming a new name|unsigned|pinned|$(weakened 's/^Signed-By: .*/&\nTrusted: yes/' gate-test-unsigned)|refused|'gate-test-unsigned', not a package of brevio's releases"
  "brevio.sources weakened to a Signed-By of another key too, its index signed by that key alone, naming a new name|secondkey|pinned|$(weakened 's#^Signed-By: .*#&, /etc/apt/keyrings/second-signer.gpg#' gate-test-secondkey)|refused|'gate-test-secondkey', not a package of brevio's releases"
  "another origin's update of a name that brevio's index lists|listed|pinned|apt-get install -y gate-test-tool && dpkg-query -W gate-test-tool|0|gate-test-tool\\s2$"
  "another origin's update that brevio's index lists too, the same bytes|samebytes|pinned|dpkg --purge gate-test-tool >/dev/null 2>&1; apt-get install -y gate-test-tool && dpkg-query -W gate-test-tool|0|gate-test-tool\\s2$"
  "an index that adds Breaks: brevio-verify to a stated release, and drops its Protected|breaks|pinned|apt-get dist-upgrade -y && $gate_installed|0|^brevio-verify: install ok installed$"
  "the same, brevio asked for by name and apt's guard of Protected lifted by hand|breaks|pinned|apt-get install -y --allow-remove-essential brevio|refused|Breaks: brevio-verify but [^ ]+ is to be installed"
  "dpkg -i of another origin's package that conflicts with brevio-verify|good|pinned|dpkg -i /srv/conflicting/gate-test-conflicting_1_all.deb|refused|its Conflicts would take brevio-verify away"
  "apt install of another origin's package that conflicts with brevio-verify|good|pinned|apt-get install -y --allow-remove-essential /srv/conflicting/gate-test-conflicting_1_all.deb|refused|Conflicts: brevio-verify but [^ ]+ is to be installed"
  "a downgrade not asked for|newer|pinned|mv /etc/brevio /root/held && apt-get upgrade -y -qq >/dev/null && mv /root/held /etc/brevio && apt-get install -y --force-yes brevio=$version|fails|refused to downgrade 'brevio' to '$version': run apt with --allow-downgrades"
  "one statement under two names|twice|pinned|apt-get install -y --reinstall brevio|refused|1 of 2 rebuilders needed counted"
  "an unpinned key in rebuilders.d, with its statement|stranger|stranger|apt-get install -y --reinstall brevio|refused|which is not one of your rebuilders"
  "min 3, of two pinned rebuilders|good|min3|apt-get install -y --reinstall brevio|refused|min 3, but /etc/brevio/rebuilders pins 2 rebuilders: no package can ever pass"
  "the statements folder gone|bare|pinned|apt-get install -y --reinstall brevio|refused|0 of 2 rebuilders needed counted"
  "nothing served|none|pinned|apt-get install -y --reinstall /srv/local/released.deb|refused|SHA256SUMS not there \\(HTTP 404\\)"
  "a line that is no fingerprint|good|badline|apt-get install -y --reinstall brevio|refused|/etc/brevio/rebuilders, line [0-9]+: neither a key's whole fingerprint"
  "a rebuilder's key missing|good|nokey|apt-get install -y --reinstall brevio|refused|no public key in /etc/brevio/rebuilders.d for the rebuilder ${rebuilders[0]}"
  "the gate's program, dpkg's hook, missing|good|pinned|mv /usr/bin/brevio-verify /root/ && apt-get install -y --reinstall brevio|refused|error executing hook '\[ ! -e /etc/brevio/rebuilders"
  "the gate's program not executable|good|pinned|chmod -x /usr/bin/brevio-verify && apt-get install -y --reinstall brevio|refused|error executing hook"
  "the audit without curl|good|pinned|mv /usr/bin/curl /root/curl && if ! $nobody brevio-verify; then mv /root/curl /usr/bin/curl; false; fi|fails|needs curl, which brevio-verify's package depends on"
  "the audit without gpgv|good|pinned|mv /usr/bin/gpgv /root/gpgv && if ! $nobody brevio-verify; then mv /root/gpgv /usr/bin/gpgv; false; fi|fails|needs gpgv, which brevio-verify's package depends on"
  "gpgv, which the checker needs, missing|good|pinned|mv /usr/bin/gpgv /root/gpgv && if ! apt-get install -y --reinstall brevio; then mv /root/gpgv /usr/bin/gpgv; false; fi|refused|it cannot run /usr/bin/gpgv, which brevio-verify's package depends on|needs gpgv, which brevio-verify's package depends on"
  "the audit, the program not executable|good|pinned|chmod -x /usr/bin/brevio-verify && $nobody brevio-verify|fails|Permission denied"
  "a downgrade asked for|newer|pinned|mv /etc/brevio /root/held && apt-get upgrade -y -qq >/dev/null && mv /root/held /etc/brevio && apt-get install -y --allow-downgrades brevio=$version|0|$n of 2 rebuilders needed counted: $deb"
  "the gate off: another amd64 .deb|swapped|off|apt-get install -y --reinstall brevio && brevio >/dev/null && echo brevio runs|0|^brevio runs$"
  "the gate off: an upgrade without statements|unstated|off|apt-get upgrade -y && dpkg-query -W brevio|0|brevio\\s$newer_version"
  "the gate off: the newer keyring package|keyring|off|apt-get upgrade -y && $marked|0|^a maintainer script ran$"
  "the gate off: a package of another name|other|off|apt-get install -y brevio-ng && $marked|0|^a maintainer script ran$"
)
run_cases apt_case "${apt_cases[@]}"
grep -q 'nothing was installed' <<<"$(case_tree=$tree apt_case min3 'apt-get install -y --reinstall brevio' refused 2>&1)" || fail "apt's refusal does not say that nothing was installed"
# Removed but not purged, brevio-verify leaves no hook behind that apt
# would fail to run.
run_cases apt_case "brevio-verify removed by name, not purged|good|pinned|apt-get remove -y --allow-remove-essential brevio-verify && apt-get install -y --reinstall brevio && echo installed|0|^installed$"
[ ! -e "$root/etc/dpkg/dpkg.cfg.d/brevio-verify" ] && [ ! -L "$root/etc/dpkg/dpkg.cfg.d/brevio-verify" ] ||
  fail "dpkg's settings for the hook stayed after brevio-verify was removed"
say "$debian: every case as expected"
}

# An rpm client's system: ROOTS/SYSTEM.tgz laid out once in its own
# folder, rpm's database where the rpm distributions keep it, the test's
# system package standing for what brevio's packages need (rpm's database
# on Debian knows none of dpkg's packages), brevio's key and repository
# set up as a user would, and brevio-release, brevio and brevio-verify
# installed there by the client itself with the gate off. Each case runs
# on an overlay of that system made anew, so that what it installs,
# removes or runs goes with it.
rpm_client_section() { # CLIENT
local client=$1 system=bookworm-rpm
[ "$client" != dnf5 ] || system=sid-dnf5
# (Not local: the trap that takes the overlay away at the end reads it.)
dir=$work/$client
# (The cases' commands are read again by eval: there the folder goes quoted.)
qdir=$(printf %q "$dir")
base=$dir/base sys=$dir/base
mkdir -p "$base" "$dir/root"
trap 'umount_case; stop_loopback_server' EXIT
tar -xzf "$roots/$system.tgz" -C "$base"
in_sys() { # COMMAND...
  unshare --mount --fork --propagation private -- bash -euo pipefail -c '
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    root=$1; shift
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@" </dev/null
  ' _ "$sys" "$@"
}
mkdir -p "$base/etc/rpm"
echo '%_dbpath /var/lib/rpm' >"$base/etc/rpm/macros.dbpath"
# sid stands for an rpm distribution with rpm 6 and dnf 5, which this
# archive does not have: its rpm, Debian's, looks for plugins in the
# multiarch folder, where the rpm distributions' look in %{_libdir}.
# Nor does it install dnf 5's plugin "local", as Debian's dnf5 does.
if [ "$client" = dnf5 ]; then
  echo '%__plugindir /usr/lib64/rpm-plugins' >"$base/etc/rpm/macros.plugindir"
  sed -i 's/^enabled = .*/enabled = 0/' "$base/etc/dnf/libdnf5-plugins/local.conf"
fi
mkdir -p "$base/etc/pki/rpm-gpg" "$base/etc/yum.repos.d" "$base/etc/zypp/repos.d" "$base/srv/rpms" "$base/srv/user"
cp "$work/RPM-GPG-KEY-brevio" "$base/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio"
cp "$work"/rpmbuild/RPMS/noarch/gate-test-system-1-1.noarch.rpm "$base/srv/system.rpm"
# Another origin's repository, on the machine itself, for dnf and zypper.
cp -r "$work/other-rpm-origin" "$base/srv/other-rpm"
printf '[other]\nname=another origin\nbaseurl=file:///srv/other-rpm\ngpgcheck=0\nenabled=1\n' >"$base/etc/yum.repos.d/other.repo"
cp "$base/etc/yum.repos.d/other.repo" "$base/etc/zypp/repos.d/other.repo"
in_sys rpm --initdb
in_sys rpm --nodeps -i /srv/system.rpm
in_sys rpm --import /etc/pki/rpm-gpg/RPM-GPG-KEY-brevio
# The repository as the user adds it: brevio.repo, downloaded.
case $client in
  dnf | dnf5) cp "$tree/brevio.repo" "$base/etc/yum.repos.d/brevio.repo" ;;
  zypper) cp "$tree/brevio.repo" "$base/etc/zypp/repos.d/brevio.repo" ;;
esac
own_url "$base"/etc/yum.repos.d/*.repo "$base"/etc/zypp/repos.d/*.repo 2>/dev/null || true
# Each client's words for what the cases do. The rpm command takes files,
# downloaded from the repository served into a folder of root's first.
fetched() { # FILE...
  local f
  for f in "$@"; do in_sys curl -fsS -o "/srv/rpms/$f" "$section_url/rpm/x86_64/$f"; done
}
release_rpm=brevio-release-$keyring_version-1.noarch.rpm newer_release_rpm=brevio-release-$keyring_version.1-1.noarch.rpm
unasked_words="refused to downgrade 'brevio'"
case $client in
  rpm)
    install_all="fetched $release_rpm $rpm $verify_rpm && in_sys rpm -U /srv/rpms/$release_rpm /srv/rpms/$rpm /srv/rpms/$verify_rpm"
    reinstall() { fetched "$1" && in_sys rpm -U --replacepkgs "/srv/rpms/$1"; } # FILE
    upgrade() { fetched "$@" && in_sys rpm -U "${@/#//srv/rpms/}"; } # FILE...
    local_file() { in_sys rpm -U --replacepkgs "$2"; } # install|reinstall PATH
    downgrade() { fetched "$rpm" && in_sys rpm -U --oldpackage "/srv/rpms/$rpm"; }
    downgrade_unasked() { fetched "$rpm" && in_sys rpm -U "/srv/rpms/$rpm"; }
    ;;
  dnf | dnf5)
    front=("$client" -y --releasever=1)
    [ "$client" = dnf5 ] || front+=(--setopt=skip_if_unavailable=False)
    install_all="in_sys ${front[*]} install brevio-release brevio brevio-verify"
    reinstall() { in_sys "${front[@]}" reinstall "${1%%-[0-9]*}"; } # FILE
    upgrade() { in_sys "${front[@]}" upgrade; }
    local_file() { in_sys "${front[@]}" "$1" "$2"; } # install|reinstall PATH
    downgrade() { in_sys "${front[@]}" downgrade brevio; }
    downgrade_unasked() { in_sys "${front[@]}" install "brevio-$version-1"; }
    ;;
  zypper)
    front=(zypper --non-interactive)
    install_all="in_sys ${front[*]} install brevio-release brevio brevio-verify"
    reinstall() { in_sys "${front[@]}" install --force "${1%%-[0-9]*}"; } # FILE
    # (dist-upgrade, as openSUSE Tumbleweed upgrades: update keeps a
    # package from the vendor it came from, and follows no obsoletes.)
    upgrade() { in_sys "${front[@]}" dist-upgrade; }
    local_file() { # install|reinstall PATH
      if [ "$1" = reinstall ]; then in_sys "${front[@]}" install --force --allow-unsigned-rpm "$2"; else in_sys "${front[@]}" install --allow-unsigned-rpm "$2"; fi
    }
    downgrade() { in_sys "${front[@]}" install --oldpackage "brevio-$version-1"; }
    # zypper's solver itself keeps the newer version unless told.
    # (It says so, and does nothing.)
    downgrade_unasked() { in_sys "${front[@]}" install "brevio-$version-1" && in_sys rpm -q "brevio-$version-1"; }
    unasked_words="has lower version than the installed one"
    ;;
esac
serve "$tree"
eval "$install_all" >"$dir/install.log" 2>&1 ||
  { cat "$dir/install.log"; fail "$client could not install brevio-release, brevio and brevio-verify with the gate off"; }
plugin=$(in_sys rpm --eval '%{__plugindir}')/brevio_verify.so
[ -f "$base$plugin" ] || fail "brevio-verify's .rpm put no plugin at $plugin, where $client's rpm looks"
own_url "$base"/etc/yum.repos.d/*.repo "$base"/etc/zypp/repos.d/*.repo
rm -f "$base"/etc/yum.repos.d/*.rpm{orig,new,save} "$base"/etc/zypp/repos.d/*.rpm{orig,new,save}
stop_system_processes "$base"
rm -rf "$base/var/cache/dnf" "$base/var/cache/libdnf5" "$base/var/cache/zypp"
say "$client ($(in_sys rpm --version), $(in_sys "${front[0]:-rpm}" --version 2>/dev/null | sed -n 1p)): brevio-release, brevio and brevio-verify installed by $client with the gate off"
# Files of the cases: another build in a folder of another user's; a
# package of another name that brevio's key signed; the release's own
# header before another build's payload; another origin's package.
cp "$swapped/$rpm" "$base/srv/user/$rpm"
chown -R 65534:65534 "$base/srv/user"
cp "$other_tree/rpm/x86_64/brevio-ng-1.0-1.x86_64.rpm" "$base/srv/rpms/"
cp "$work/spliced.rpm" "$base/srv/rpms/spliced-$rpm"
cp "$work/rpmbuild/RPMS/noarch/other-origin-tool-1-1.noarch.rpm" "$base/srv/rpms/"
rpm_brevio_sum=$(sha256sum <"$base/usr/bin/brevio")
installed_packages() { in_sys rpm -qa | sort; }
held="mv $qdir/root/etc/brevio $qdir/held && upgrade $newer_rpm && mv $qdir/held $qdir/root/etc/brevio"
repo_file=$qdir/root/etc/yum.repos.d/brevio.repo
[ "$client" != zypper ] || repo_file=$qdir/root/etc/zypp/repos.d/brevio.repo
# dnf takes only the release's names from brevio's repository
# (includepkgs): the cases of a package of another name in brevio's
# metadata take that line away first, as a brevio.repo of an older release
# or a weakened one would, and leave the gate alone to refuse it.
all_names=:
case $client in dnf | dnf5) all_names="sed -i '/^includepkgs=/d' $repo_file" ;; esac
local -a cases=(
  "reinstall, the gate on|good|pinned|reinstall $rpm|0|brevio-verify: $n of 2 rebuilders needed counted: $rpm is what they rebuilt from its source, and its header .* is the one rpm read"
  "audit of the installed brevio|good|pinned|in_sys brevio-verify|0|the installed files of brevio are the checked package's"
  "audit after an installed file is changed|good|pinned|printf x >>$qdir/root/usr/bin/brevio && in_sys brevio-verify|fails|installed files differ from the checked brevio package"
  "an upgrade with both statements|newer|pinned|upgrade $newer_rpm && in_sys rpm -q brevio|0|^brevio-$newer_version-1.x86_64$"
  "an upgrade without statements|unstated|pinned|upgrade $newer_rpm|refused|0 of 2 rebuilders needed counted: not enough to trust $newer_rpm"
  "another x86_64 .rpm, signed again|swapped|pinned|reinstall $rpm|refused|the sum it gives for $rpm is not this file's"
  "a changed brevio-verify of the released version|checker|pinned|reinstall $verify_rpm|refused|the sum it gives for $verify_rpm is not this file's"
  "the release's brevio-release, the gate on|good|pinned|reinstall $release_rpm|0|$n of 2 rebuilders needed counted: $release_rpm"
  "a newer brevio-release with a scriptlet|keyring|pinned|upgrade $newer_release_rpm|refused|$newer_release_rpm: .*/releases/$keyring_version.1/SHA256SUMS not there"
  "a package of another name that obsoletes brevio|other|pinned|$all_names && upgrade brevio-ng-1.0-1.x86_64.rpm|refused|refused to remove 'brevio'( for 'brevio-ng')?, which the command that ran rpm did not name|'brevio-ng', not a package of brevio's releases"
  "a local .rpm of another name that brevio's key signed|good|pinned|local_file install /srv/rpms/brevio-ng-1.0-1.x86_64.rpm|refused|refused to remove 'brevio'( for 'brevio-ng')?, which the command that ran rpm did not name|'brevio-ng', not a package of brevio's releases"
  "a local .rpm in another user's folder|good|pinned|local_file reinstall /srv/user/$rpm|refused|'/srv/user/$rpm' is not root's|zypper/RPMS/$rpm' is not root's"
  "the release's header before another build's payload|good|pinned|local_file reinstall /srv/rpms/spliced-$rpm|refused|the sum it gives for $rpm is not this file's|does not verify|Signature verification failed"
  "another origin's package, the gate on|good|pinned|local_file install /srv/rpms/other-origin-tool-1-1.noarch.rpm && in_sys rpm -q other-origin-tool|0|^other-origin-tool-1-1.noarch$"
  "a downgrade not asked for|newer|pinned|$held && downgrade_unasked|refused-after|$unasked_words"
  "a downgrade asked for|newer|pinned|$held && downgrade && in_sys rpm -q brevio|0|^brevio-$version-1.x86_64$"
  "one statement under two names|twice|pinned|reinstall $rpm|refused|1 of 2 rebuilders needed counted"
  "an unpinned key in rebuilders.d, with its statement|stranger|stranger|reinstall $rpm|refused|which is not one of your rebuilders"
  "min 3, of two pinned rebuilders|good|min3|reinstall $rpm|refused|min 3, but .*/etc/brevio/rebuilders pins 2 rebuilders: no package can ever pass"
  "the statements folder gone|bare|pinned|reinstall $rpm|refused|0 of 2 rebuilders needed counted"
  "a rebuilder's key missing|good|nokey|reinstall $rpm|refused|no public key in /etc/brevio/rebuilders.d for the rebuilder"
  "the checker missing|good|pinned|rm $qdir/root/usr/bin/brevio-verify && reinstall $rpm|refused|the gate's checker /usr/bin/brevio-verify is missing or cannot run"
  "the audit without cpio|good|pinned|rm $qdir/root/usr/bin/cpio && in_sys brevio-verify|fails|the checked package could not be unpacked to compare"
  "gpgv, which the checker needs, missing|good|pinned|rm $qdir/root/usr/bin/gpgv && reinstall $rpm|refused|needs gpgv, which brevio-verify's package depends on"
  "removing brevio-verify, named|good|pinned|in_sys rpm -e brevio-verify && ! in_sys rpm -q brevio-verify|0|package brevio-verify is not installed"
  "the gate off: another .rpm|swapped|off|reinstall $rpm && echo installed|0|^installed$"
  "the gate off: the newer brevio-release|keyring|off|upgrade $newer_release_rpm && test -e $qdir/root/attacker-ran && echo 'a scriptlet ran'|0|^a scriptlet ran$"
)
# Metadata that gives the newer genuine brevio "Obsoletes: brevio-verify".
# dnf 4 keeps its protected packages itself; under dnf 5 the plugin
# refuses the transaction; zypper runs rpm once a package, and installs
# the genuine brevio, stated, while the plugin refuses its "rpm -e" of
# brevio-verify, which stays.
# The package's origin is its signature, whatever repository file serves
# it: brevio.repo's copy under another id, with a comment after it, in
# another file, and brevio.repo itself turned off (the gate still reads
# it, for where the evidence is); and, for rpm, an install (rpm -i) where
# no brevio is installed.
respelled="sed 's/^\\[brevio\\]\$/[mirror] # not named brevio/' $repo_file >${repo_file%/*}/mirror.repo && sed -i 's/^enabled=1\$/enabled=0/' $repo_file"
case $client in
  # (dnf and zypper read the file themselves when they check the repository's metadata.)
  rpm) cases+=("brevio's archive keys unreadable|good|pinned|echo garbled >$qdir/root/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio && reinstall $rpm|refused|RPM-GPG-KEY-brevio holds no key that the gate can read"
    "rpm -i of a package without statements|unstated|pinned|in_sys rpm -e brevio && fetched $newer_rpm && in_sys rpm -i /srv/rpms/$newer_rpm|refused-after|0 of 2 rebuilders needed counted: not enough to trust $newer_rpm") ;;
  *) cases+=("an upgrade without statements, from a repository file of another id|unstated|pinned|$respelled && upgrade|refused|0 of 2 rebuilders needed counted: not enough to trust $newer_rpm") ;;
esac
case $client in
  rpm) install_new() { fetched "$1-1-1.x86_64.rpm" && in_sys rpm -i "/srv/rpms/$1-1-1.x86_64.rpm"; } ;; # NAME
  *) install_new() { in_sys "${front[@]}" install "$1"; } ;;
esac
cases+=("a package of a new name that brevio's key signed|unsigned|pinned|$all_names && install_new gate-test-signed|refused|'gate-test-signed', not a package of brevio's releases")
case $client in
  rpm) cases+=("rpm -i --noscripts of a package without statements|unstated|pinned|in_sys rpm -e brevio && fetched $newer_rpm && in_sys rpm -i --noscripts /srv/rpms/$newer_rpm|refused-after|0 of 2 rebuilders needed counted: not enough to trust $newer_rpm") ;;
  *) cases+=("brevio.repo weakened to gpgcheck=0, its metadata naming an unsigned package of a new name|unsigned|pinned|sed -i 's/^gpgcheck=1\$/gpgcheck=0/' $repo_file && $all_names && install_new gate-test-unsigned|refused|'gate-test-unsigned', not a package of brevio's releases") ;;
esac
case $client in
  dnf | dnf5) cases+=("an upgrade without statements, in a transaction of tsflags=noscripts|unstated|pinned|in_sys ${front[*]} --setopt=tsflags=noscripts upgrade|refused|0 of 2 rebuilders needed counted: not enough to trust $newer_rpm") ;;
esac
case $client in
  dnf) cases+=("metadata that has brevio obsolete brevio-verify|obsoletes|pinned|upgrade|refused|protected packages: brevio-verify|protected package brevio-verify|brevio-verify.*protected"
    "the same, dnf's protection of brevio-verify taken away|obsoletes|pinned|rm $qdir/root/etc/dnf/protected.d/brevio-verify.conf && upgrade|refused|refused to remove 'brevio-verify'( for 'brevio')?, which the command that ran rpm did not name") ;;
  dnf5) cases+=("metadata that has brevio obsolete brevio-verify|obsoletes|pinned|upgrade|refused|refused to remove 'brevio-verify'( for 'brevio')?, which the command that ran rpm did not name") ;;
  zypper) cases+=("metadata that has brevio obsolete brevio-verify|obsoletes|pinned|upgrade; in_sys rpm -q brevio brevio-verify|0|^brevio-verify-$version-1.x86_64$") ;;
esac
# One run of the client that meets an unstated brevio beside another
# origin's update: the update goes in, brevio's packages stay as they were.
other_then="in_sys rpm -U /srv/rpms/other-origin-tool-1-1.noarch.rpm"
other_now="in_sys rpm -q --qf '%{NAME}-%{VERSION} ' other-origin-tool brevio"
case $client in
  rpm) cases+=("another origin's update beside an unstated brevio, in one rpm run|unstated|pinned|$other_then && fetched $newer_rpm && { in_sys rpm -U /srv/other-rpm/other-origin-tool-2-1.noarch.rpm /srv/rpms/$newer_rpm; $other_now; }|0|^other-origin-tool-2 brevio-$version \$") ;;
  dnf | dnf5) cases+=("another origin's update beside an unstated brevio, in one $client upgrade|unstated|pinned|$other_then && { upgrade; $other_now; }|0|^other-origin-tool-2 brevio-$version \$") ;;
esac
# brevio's metadata with a package of another name: dnf, as brevio.repo
# has it, takes none from there, and another origin's own copy of the
# same bytes goes in; zypper, which may take either copy, installs that
# origin's when told where from.
case $client in
  dnf | dnf5) cases+=("a package of a new name that brevio's key signed, brevio.repo as served|unsigned|pinned|install_new gate-test-signed|refused|filtered out by exclude filtering for argument: gate-test-signed|Argument 'gate-test-signed' matches only excluded packages"
    "a package of another name that obsoletes brevio, brevio.repo as served|other|pinned|upgrade && in_sys rpm -q brevio|0|^brevio-$version-1.x86_64\$"
    "another origin's update that brevio's metadata carries too, signed again by brevio's key|resigned|pinned|$other_then && upgrade && in_sys rpm -q other-origin-tool|0|^other-origin-tool-2-1.noarch\$") ;;
  zypper) cases+=("another origin's update that brevio's metadata carries too, signed again by brevio's key, from that origin's repository|resigned|pinned|$other_then && in_sys ${front[*]} install --from other other-origin-tool && in_sys rpm -q other-origin-tool|0|^other-origin-tool-2-1.noarch\$") ;;
esac
case_prefix="$client: "
run_cases rpm_case "${cases[@]}"
grep -q "left out of this transaction: '${rpm%.rpm}' (to install)" <<<"$(case_tree=$tree rpm_case min3 "reinstall $rpm" refused 2>&1)" ||
  fail "$client: the gate's refusal does not say what it left out"
say "$client: every case as expected"
}

# Mounts a new overlay of the client's system at $dir/root, and takes it
# away again.
umount_case() {
  stop_system_processes "$dir/root"
  if mountpoint -q "$dir/root"; then umount -l "$dir/root"; fi
  rm -rf "$dir/upper" "$dir/overlay-work"
}
# What a client left running on SYSTEM (dnf's gpg-agent, for one): every
# process whose root is SYSTEM.
stop_system_processes() { # SYSTEM
  local p root pids=()
  root=$(realpath "$1")
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
  done
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
}
mount_case() {
  umount_case
  mkdir -p "$dir/upper" "$dir/overlay-work"
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$dir/upper,workdir=$dir/overlay-work" "$dir/root"
  sys=$dir/root
}
# A case of an rpm client: a fresh overlay of its system, /etc/brevio
# set up there as CONFIG says, then COMMAND; with "refused", it also says
# when anything was installed, removed or run; "refused-after" checks so
# from the state after the first command of COMMAND's chain (a held
# upgrade).
brevio_sum() { sha256sum <"$sys/usr/bin/brevio" 2>/dev/null || echo none; }
rpm_case() { # CONFIG COMMAND EXPECT
  mount_case
  serve "$case_tree"
  pin "$sys" "$1"
  local before status=0 expect=$3
  before=$(installed_packages)
  if [ "$expect" = refused-after ]; then
    # (The chain's first commands set the case up; the last is tried.)
    eval "${2% && *}" || { echo "CASE: the case could not be set up"; return 1; }
    # (The newer release's packages leave the scriptlet's mark too.)
    rm -f "$sys/attacker-ran"
    before=$(installed_packages)
    rpm_brevio_case_sum=$(brevio_sum)
    eval "${2##* && }" || status=$?
  else
    rpm_brevio_case_sum=$rpm_brevio_sum
    eval "$2" || status=$?
  fi
  if [ "$expect" = refused ] || [ "$expect" = refused-after ]; then
    [ ! -e "$sys/attacker-ran" ] || echo "CASE: a scriptlet ran"
    [ "$(installed_packages)" = "$before" ] || echo "CASE: the installed packages changed"
    [ "$(brevio_sum)" = "$rpm_brevio_case_sum" ] || echo "CASE: /usr/bin/brevio changed"
    [ -e "$sys/etc/brevio/rebuilders" ] || echo "CASE: the gate was turned off"
  fi
  return $status
}

rpm_section() { rpm_client_section rpm; }
dnf_section() { rpm_client_section dnf; }
dnf5_section() { rpm_client_section dnf5; }
zypper_section() { rpm_client_section zypper; }

apt13_section() { apt_section trixie; }
apt12_section() { apt_section bookworm; }
# The clients' tables: all of them, or those that GATE_TEST_CLIENTS names
# (CI runs each table as a check of its own).
read -ra clients <<<"${GATE_TEST_CLIENTS:-apt12 apt13 rpm dnf dnf5 zypper}"
for client in "${clients[@]}"; do
  declare -F "${client}_section" >/dev/null || fail "no table for the client $client: apt12, apt13, rpm, dnf, dnf5 or zypper"
done
pids=()
for client in "${clients[@]}"; do
  function=${client}_section
  (section "$client" "$function") >"$work/$client.out" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!clients[@]}"; do
  wait "${pids[i]}" || failed+=("${clients[i]}")
  cat "$work/${clients[i]}.out"
done
[ ${#failed[@]} -eq 0 ] || fail "the cases of ${failed[*]} did not all go as expected"

say "done"
