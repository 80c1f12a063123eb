#!/usr/bin/env bash
# brevio-verify as apt and dnf users meet it, with the repository served
# from 127.0.0.1 by a server that this test starts and stops:
#   - the repository: a statement added to the release after a publication
#     reaches releases/<version>/rebuilds/ at the next one, and nothing else
#     but the signed indexes changes; a statement whose text was changed
#     after signing, one on another release and one under another
#     rebuilder's name are refused, and the tree stays as it was;
#   - on a brand-new minbase Debian 12: brevio and brevio-verify installed
#     with the gate off, both rebuilders pinned; then a table of cases:
#     the audit of the installed brevio, as a user who is not root; apt-get
#     install with the gate on; a tree that serves another amd64 .deb (its
#     indexes signed again with the maintainers' key, its evidence the
#     release's); a local .deb without statements; "min 3"; the statements
#     folder gone; a line that is not a fingerprint; a rebuilder's key
#     missing; the keyring package, which is never gated; the gate off;
#     and once brevio-verify is removed, not purged, apt still installs;
#   - dnf 4 in an empty install root, with the plugin that brevio-verify's
#     .rpm installed there: the audit, of the installed brevio and of an
#     .rpm file, and the same cases.
# Each case's words are checked, and where the gate refuses, that nothing
# was installed.
#
#   packaging/verify/gate_test.sh RELEASE SWAPPED ROOTS REBUILDER...
#
# RELEASE holds the rebuilders' statements in rebuilds/ (add_statement.sh)
# and its kept packages beside it; SWAPPED is RELEASE with another amd64
# .deb and x86_64 .rpm, SHA256SUMS signed again. The maintainers' signing
# key (BREVIO_SIGNING_KEY) and the REBUILDERs' public keys are in the
# caller's keyring. ROOTS holds bookworm-minbase.tgz (repository_test.sh
# --lay-only). Runs as root.
set -euo pipefail
trap 'echo "gate test: failed: $BASH_COMMAND (line $LINENO)"' ERR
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
[ -s "$roots/bookworm-minbase.tgz" ] || fail "no $roots/bookworm-minbase.tgz (repository_test.sh --lay-only)"
[ "$(find "$release/rebuilds" -name '*.rebuilt.*.asc' | wc -l)" -ge 2 ] || fail "$release/rebuilds holds fewer than two statements"

# A folder of the test's own, beside ROOTS: on the release's file system,
# whose files it links rather than copies (/tmp may be another).
work=$(mktemp -d "$roots/gate.XXXXXX")
finish() {
  stop_loopback_server
  stop_gpg_agents "$work"
  rm -rf --one-file-system "$work"
}
trap finish EXIT
mkdir -p "$work/serve"
start_loopback_server "$work/serve" "$work/server.log" || fail "no server on 127.0.0.1"
url=http://127.0.0.1:$loopback_port/repo
export BREVIO_REPO_URL=$url
# The copies of the release made here lie away from its kept packages.
export BREVIO_BUILDROOT_PACKAGES=${BREVIO_BUILDROOT_PACKAGES:-$(dirname "$release")/buildroot-packages}
serve() { ln -sfn "$1" "$work/serve/repo"; } # TREE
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
"$top/packaging/release/add_statement.sh" "$early" "${statements[1]}" >/dev/null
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

# The swapped tree: the swapped packages, its indexes signed with the
# maintainers' key, and the release's own evidence.
swapped_tree=$work/swapped-tree
cp -al "$tree" "$swapped_tree"
rm -rf "${swapped_tree:?}/deb/pool/main/b/brevio/$deb" "$swapped_tree/rpm/x86_64/$rpm" "$swapped_tree/releases/$version"
publish "$swapped_tree" "$swapped" "$work/swapped.log" || { cat "$work/swapped.log"; fail "the swapped tree could not be published"; }
rm -rf "${swapped_tree:?}/releases/$version"
cp -a "$tree/releases/$version" "$swapped_tree/releases/"
cmp -s "$swapped_tree/deb/pool/main/b/brevio/$deb" "$swapped/$deb" || fail "the swapped tree does not serve the swapped .deb"
# The tree without the statements folder.
bare_tree=$work/bare-tree
cp -al "$tree" "$bare_tree"
rm -rf "${bare_tree:?}/releases/$version/rebuilds"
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
n=${#rebuilders[@]}

# Each case: NAME|TREE|CONFIG|COMMAND|STATUS|WORDS, with
#   TREE    good, swapped, bare (no rebuilds/) or none (nothing served)
#   CONFIG  pinned, min3, badline, nokey or off
#   STATUS  0, or "refused": not 0, and the package not installed after
# WORDS, a pattern for grep -E, must be in what the command printed.
run_cases() { # RUNNER CASE...
  local runner=$1 row name where config command expect words out status
  shift
  for row in "$@"; do
    IFS='|' read -r name where config command expect words <<<"$row"
    case $where in
      good) serve "$tree" ;;
      swapped) serve "$swapped_tree" ;;
      bare) serve "$bare_tree" ;;
      none) serve "$work/nothing" ;;
    esac
    status=0
    out=$("$runner" "$config" "$command" "$expect" 2>&1) || status=$?
    if [ "$expect" = 0 ] && [ $status -ne 0 ]; then printf '%s\n' "$out"; fail "$name: failed ($status)"; fi
    if [ "$expect" = refused ] && [ $status -eq 0 ]; then printf '%s\n' "$out"; fail "$name: not refused"; fi
    grep -Eq -- "$words" <<<"$out" || { printf '%s\n' "$out"; fail "$name: not in the words expected: $words"; }
    say "$name: $(grep -E -- "$words" <<<"$out" | head -n 1)"
  done
}
serve "$tree"

# Debian 12, apt.
root=$work/bookworm
mkdir "$root"
tar -xzf "$roots/bookworm-minbase.tgz" -C "$root"
echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$tree/brevio-archive-keyring.gpg" "$root/usr/share/keyrings/"
cp "$tree/brevio.sources" "$root/etc/apt/sources.list.d/"
in_root() { # SCRIPT
  unshare --mount --fork --propagation private -- bash -euo pipefail -c '
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    exec chroot "$1" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$2" </dev/null
  ' _ "$root" "$1"
}
in_root "apt-get update -qq && apt-get install -y -qq brevio brevio-verify" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; fail "apt could not install brevio and brevio-verify with the gate off"; }
[ -x "$root/usr/libexec/brevio-verify/apt-gate" ] && [ -L "$root/etc/apt/apt.conf.d/50brevio-verify" ] || fail "brevio-verify installed no apt hook"
say "Debian 12: brevio and brevio-verify installed with the gate off"
mkdir -p "$root/srv/local"
cp "$release/$deb" "$root/srv/local/released.deb"
cp "$swapped/$deb" "$root/srv/local/$deb"
# (Where apt's own user may read them.)
chmod 0755 "$root/srv/local" && chmod 0644 "$root/srv/local"/*.deb
# ROOT/etc/brevio as CONFIG says.
pin() { # ROOT CONFIG
  rm -rf "$1/etc/brevio"
  if [ "$2" != off ]; then cp -r "$work/pins" "$1/etc/brevio"; fi
  case $2 in
    min3) echo "min 3" >>"$1/etc/brevio/rebuilders" ;;
    badline) echo "ABCDEF this is no fingerprint" >>"$1/etc/brevio/rebuilders" ;;
    nokey) rm "$1/etc/brevio/rebuilders.d/first.asc" ;;
  esac
}
# Sets /etc/brevio up as CONFIG says, then runs COMMAND; with "refused",
# it also fails when brevio is installed afterwards or dpkg ran.
apt_case() { # CONFIG COMMAND EXPECT
  pin "$root" "$1"
  local check=""
  [ "$3" != refused ] || check='
    if dpkg-query -W -f "\${db:Status-Abbrev}" brevio 2>/dev/null | grep -q "^ii"; then echo "CASE: brevio is installed"; exit 0; fi
    [ "$(wc -l </var/log/dpkg.log)" = "$lines" ] || { echo "CASE: dpkg ran"; exit 0; }'
  in_root "apt-get remove -y -qq brevio >/dev/null 2>&1 || true
    apt-get clean
    # (Each tree is another repository: no If-Modified-Since from the last.)
    rm -f /var/lib/apt/lists/127.0.0.1[:_]*
    apt-get update -qq || true
    lines=\$(wc -l </var/log/dpkg.log)
    status=0
    $2 || status=\$?
    $check
    exit \$status"
}
nobody='setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent'
apt_cases=(
  "audit, as a user, of the installed brevio|good|pinned|apt-get install -y -qq brevio >/dev/null && $nobody brevio-verify|0|$n of 2 rebuilders needed counted: $deb is what they rebuilt"
  "apt-get install, the gate on|good|pinned|apt-get install -y brevio|0|brevio-verify: $n of 2 rebuilders needed counted: $deb"
  "another amd64 .deb, indexes signed again|swapped|pinned|apt-get install -y brevio|refused|the sum it gives for $deb is not this file's"
  "a local .deb without statements|good|pinned|apt-get install -y /srv/local/$deb|refused|the sum it gives for $deb is not this file's"
  "min 3|good|min3|apt-get install -y brevio|refused|$n of 3 rebuilders needed counted: not enough"
  "the statements folder gone|bare|pinned|apt-get install -y brevio|refused|0 of 2 rebuilders needed counted"
  "nothing served|none|pinned|apt-get install -y /srv/local/released.deb|refused|SHA256SUMS not there \\(HTTP 404\\)"
  "a line that is no fingerprint|good|badline|apt-get install -y brevio|refused|/etc/brevio/rebuilders, line [0-9]+: neither a key's whole fingerprint"
  "a rebuilder's key missing|good|nokey|apt-get install -y brevio|refused|no public key in /etc/brevio/rebuilders.d for the rebuilder ${rebuilders[0]}"
  "the keyring package, never gated|good|min3|apt-get install -y --reinstall brevio-archive-keyring|0|Setting up brevio-archive-keyring"
  "the gate off|swapped|off|apt-get install -y brevio && brevio >/dev/null && echo brevio runs|0|^brevio runs$"
)
run_cases apt_case "${apt_cases[@]}"
grep -q 'nothing was installed' <<<"$(apt_case min3 'apt-get install -y brevio' refused 2>&1)" || fail "apt's refusal does not say that nothing was installed"
# Removed but not purged, brevio-verify leaves no hook behind that apt
# would fail to run.
run_cases apt_case "brevio-verify removed, not purged|good|pinned|apt-get remove -y brevio-verify && apt-get install -y brevio && echo installed|0|^installed$"
[ ! -e "$root/etc/apt/apt.conf.d/50brevio-verify" ] && [ ! -L "$root/etc/apt/apt.conf.d/50brevio-verify" ] ||
  fail "apt's settings for the hook stayed after brevio-verify was removed"
say "Debian 12: every case as expected"

# dnf 4, in an empty install root, with the plugin that brevio-verify's
# .rpm put there. A package of the test's own stands for the system that
# brevio and brevio-verify need.
droot=$work/dnf-root
mkdir -p "$droot" "$work/repos.d" "$work/rpmbuild"
curl -fsS -o "$work/RPM-GPG-KEY-brevio" "$url/RPM-GPG-KEY-brevio"
sed "s|^gpgkey=.*|gpgkey=file://$work/RPM-GPG-KEY-brevio|" "$tree/brevio.repo" >"$work/repos.d/brevio.repo"
serve "$tree"
# What the packages of both trees need from the system, which it provides.
needs=$(for f in "$release/$rpm" "$swapped/$rpm" "$release/brevio-verify-$version-1.noarch.rpm"; do
  rpm -qpR "$f" 2>/dev/null; done | grep -v '^rpmlib(' | sort -u | sed 's/^/Provides: /')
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
rpm --root "$droot" --initdb 2>/dev/null
rpm --root "$droot" --nodeps -i "$work"/rpmbuild/RPMS/noarch/gate-test-system-1-1.noarch.rpm 2>/dev/null
cat >"$work/dnf.conf" <<CONF
[main]
skip_if_unavailable=False
reposdir=$work/repos.d
CONF
plugins=$droot/usr/lib/python3.9/site-packages/dnf-plugins
in_dnf() { dnf -y -c "$work/dnf.conf" --installroot="$droot" --releasever=1 --forcearch=x86_64 \
  --setopt=pluginpath="$plugins" --setopt=pluginconfpath="$droot/etc/dnf/plugins" "$@"; }
in_dnf install brevio-release brevio brevio-verify >"$work/dnf-install.log" 2>&1 ||
  { cat "$work/dnf-install.log"; fail "dnf could not install brevio-release, brevio and brevio-verify with the gate off"; }
[ -f "$plugins/brevio_verify.py" ] || fail "brevio-verify's .rpm put no dnf plugin in $plugins"
say "dnf: brevio-release, brevio and brevio-verify installed into an empty root with the gate off"
cp "$swapped/$rpm" "$work/swapped.rpm"
dnf_case() { # CONFIG COMMAND EXPECT
  pin "$droot" "$1"
  in_dnf -q remove brevio >/dev/null 2>&1 || true
  rm -rf "$droot/var/cache/dnf"
  local status=0
  eval "$2" || status=$?
  if [ "$3" = refused ] && rpm --root "$droot" -q brevio >/dev/null 2>&1; then echo "CASE: brevio is installed"; return 0; fi
  return $status
}
audit="BREVIO_VERIFY_ROOT=$droot $droot/usr/bin/brevio-verify"
dnf_cases=(
  "dnf: audit of the installed brevio|good|pinned|in_dnf -q install brevio && $audit|0|$n of 2 rebuilders needed counted: $rpm is what they rebuilt"
  "dnf: audit of another .rpm file|good|pinned|$audit $work/swapped.rpm|refused|the sum it gives for $rpm is not this file's"
  "dnf install, the gate on|good|pinned|in_dnf install brevio|0|brevio-verify: $n of 2 rebuilders needed counted: $rpm"
  "dnf: another x86_64 .rpm, metadata signed again|swapped|pinned|in_dnf install brevio|refused|the sum it gives for $rpm is not this file's"
  "dnf: min 3|good|min3|in_dnf install brevio|refused|$n of 3 rebuilders needed counted: not enough"
  "dnf: the statements folder gone|bare|pinned|in_dnf install brevio|refused|0 of 2 rebuilders needed counted"
  "dnf: a rebuilder's key missing|good|nokey|in_dnf install brevio|refused|no public key in $droot/etc/brevio/rebuilders.d for the rebuilder"
  "dnf: brevio-release, never gated|good|min3|in_dnf reinstall brevio-release|0|Reinstalled|Complete"
  "dnf: the gate off|swapped|off|in_dnf install brevio && echo installed|0|^installed$"
)
run_cases dnf_case "${dnf_cases[@]}"
grep -q 'nothing was installed' <<<"$(dnf_case min3 'in_dnf install brevio' refused 2>&1)" || fail "dnf's refusal does not say that nothing was installed"
say "dnf: every case as expected"
say "done"
