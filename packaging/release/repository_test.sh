#!/usr/bin/env bash
# The repositories as users meet them, served from 127.0.0.1 by a server
# that this test starts and stops:
#   - brand-new minbase Debian 11, 12 and 13 roots run the README's APT
#     block as written (as root, without sudo, the loopback URL in place of
#     the default one) and brevio prints its report; a second release with
#     the version raised, made in a scratch clone and added with the
#     repository command, comes with apt-get update && apt-get upgrade; and
#     apt-get purge brevio leaves none of the package's files;
#   - on the Debian 12 root apt refuses, installing and changing nothing, a
#     Packages index changed after signing, a Release signed by another key,
#     a .deb in the pool replaced by another build of the same name and
#     version, and a repository with its signatures removed; with the six
#     other architectures added, apt downloads brevio for each, matching
#     its index; each binary-<arch>/Packages lists that architecture alone;
#   - Debian's dnf, with its own defaults and brevio.repo as served, reads
#     rpm/ in an empty install root and finds the package for every
#     architecture; rpm -K says the downloaded package's signature is good
#     with the key imported and not without; the package installs into an
#     empty root with rpm; dnf and zypper (which adds brevio.repo and
#     refreshes with the signature checked) refuse a repomd.xml changed
#     after signing, and one whose repomd.xml.asc is missing;
#   - the repository command refuses, changing nothing in the tree, a
#     release that does not match its SHA256SUMS, one that holds another
#     file under a name the tree already serves (summed and signed as a
#     release is), a key that is not RSA, and to work without a key; from
#     a release made without the key it serves every .rpm signed.
#
#   repository_test.sh RELEASE WORK
#   repository_test.sh --lay-only WORK
#
# RELEASE is a release folder signed with BREVIO_SIGNING_KEY; release.sh's
# C libraries in build-release/ are reused for the second release. Runs as
# root. The roots' tarballs stay in WORK and are used as they are by a
# later run; --lay-only lays them alone, ahead of the release.
set -euo pipefail
trap 'echo "repository test: failed: $BASH_COMMAND (line $LINENO)"' ERR
lay_only=no
if [ "${1:-}" = --lay-only ]; then lay_only=yes; else release=$(cd "$1" && pwd); fi
mkdir -p "$2"
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
. "$here/targets.sh"
export LC_ALL=C.UTF-8
say() { echo "repository test: $*"; }
fail() { echo "repository test: $*"; exit 1; }
suites=(bullseye bookworm trixie)
# Laid aside and moved in whole; mmdebstrap takes the format from the name.
lay_roots() {
  local suite pids=() pid
  mkdir -p "$work/laying"
  for suite in "${suites[@]}"; do
    [ -s "$work/$suite-minbase.tgz" ] && continue
    { mmdebstrap --variant=minbase --quiet "$suite" "$work/laying/$suite-minbase.tgz" >"$work/$suite.log" 2>&1 &&
      mv "$work/laying/$suite-minbase.tgz" "$work/"; } &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || { cat "$work"/*.log; return 1; }
  done
}
if [ $lay_only = yes ]; then lay_roots || fail "mmdebstrap failed"; say "roots laid"; exit 0; fi

key=${BREVIO_SIGNING_KEY:?must name the key that signed RELEASE}
server_pid=""
OTHER_GNUPGHOME=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$OTHER_GNUPGHOME" ]; then GNUPGHOME=$OTHER_GNUPGHOME gpgconf --kill gpg-agent 2>/dev/null || true; fi
}
trap stop_server EXIT

archive=$(cd "$release" && ls brevio-*.tar.gz)
version=${archive#brevio-}
version=${version%.tar.gz}

# The server, on loopback only, on a port the kernel picks.
mkdir -p "$work/serve"
/usr/bin/python3 "$top/packaging/loopback_server.py" "$work/serve" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || fail "the server did not start: $(cat "$work/server.log")"
url=http://127.0.0.1:$port/repo
serve() { ln -sfn "$1" "$work/serve/repo"; } # REPO
say "serving $work/serve on $url"

# The brand-new roots, laid while the second release is made.
lay_roots &
lay_pid=$!

# The second release: the version raised, with its changelog entry.
next=${version%.*}.$((${version##*.} + 1))
clone=$work/next
rm -rf "$clone"
git clone --quiet --no-hardlinks "$top" "$clone"
git -C "$clone" checkout --quiet "$(git -C "$top" rev-parse HEAD)"
sed -i "s/^project(brevio VERSION $version\$/project(brevio VERSION $next/" "$clone/CMakeLists.txt"
grep -q "^project(brevio VERSION $next\$" "$clone/CMakeLists.txt" || fail "no version $version in CMakeLists.txt"
awk -v entry="## $next — $(date -u +%F)" '
  !done && /^## / { print entry; print ""; print "- A release to test upgrades through the repositories."; print ""; done = 1 }
  { print }' "$top/CHANGELOG.md" >"$clone/CHANGELOG.md"
git -C "$clone" -c user.name="brevio CI" -c user.email=ci@brevio.example commit --quiet -am "Version $next"
mkdir -p "$clone/build-release"
cp -al "$top/build-release/sysroot-bullseye" "$clone/build-release/"
"$clone/packaging/release/release.sh" >"$work/next-release.log" 2>&1 || { cat "$work/next-release.log"; fail "the second release failed"; }
next_release=$clone/build-release/brevio-$next
say "second release: brevio-$next"

# The first repository holds this release; the second adds the next one to
# a copy of it.
export BREVIO_REPO_URL=$url
repository=$top/packaging/release/repository.sh
rm -rf "$work/repo1" "$work/repo2"
"$repository" "$work/repo1" "$release" >"$work/repo1.log" 2>&1 || { cat "$work/repo1.log"; fail "repository.sh failed"; }
grep -qx "repository: signing key: ${key^^}" "$work/repo1.log" || fail "repository.sh names no fingerprint: $(cat "$work/repo1.log")"
cp -a "$work/repo1" "$work/repo2"
"$repository" "$work/repo2" "$next_release" >"$work/repo2.log" 2>&1 || { cat "$work/repo2.log"; fail "repository.sh could not add $next"; }
for v in "$version" "$next"; do
  [ -f "$work/repo2/deb/pool/main/b/brevio/brevio_${v}_amd64.deb" ] || fail "the second repository lacks the $v .deb"
  [ -f "$work/repo2/rpm/x86_64/brevio-$v-1.x86_64.rpm" ] || fail "the second repository lacks the $v .rpm"
done
say "repositories: $version, then $version and $next"

# Every architecture's index lists that architecture's packages alone
# (and those for all): apt filters by the field, a mirror or a proxy does
# not.
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  index=$work/repo2/deb/dists/stable/main/binary-$debarch/Packages
  listed=$(awk '$1 == "Architecture:" && $2 != "all" { print $2 }' "$index" | sort -u)
  [ "$listed" = "$debarch" ] || fail "binary-$debarch/Packages lists packages for: $(tr '\n' ' ' <<<"$listed")"
  for v in "$version" "$next"; do
    grep -qx "Filename: pool/main/b/brevio/brevio_${v}_$debarch.deb" "$index" || fail "binary-$debarch/Packages lacks brevio $v"
  done
done
# Mirror tools and proxies take the architectures from Release (apt itself
# fetches every index that Release sums): it names each index's.
release_file=$work/repo2/deb/dists/stable/Release
named=$(sed -n 's/^Architectures: //p' "$release_file" | tr ' ' '\n' | sort)
indexed=$(grep -o 'main/binary-[a-z0-9]*/Packages$' "$release_file" | sed 's|main/binary-||; s|/Packages||' | sort -u)
[ -n "$indexed" ] && [ "$named" = "$indexed" ] ||
  fail "Release names the architectures $(paste -sd ' ' <<<"$named"), its indexes are for $(paste -sd ' ' <<<"$indexed")"
say "each binary-<arch>/Packages lists that architecture's packages alone, and Release names all $(wc -l <<<"$indexed")"

# Another build of a package: the same name and version, other bytes.
another_build() { # DEB OUT
  rm -rf "$work/rebuilt"
  dpkg-deb -R "$1" "$work/rebuilt"
  echo "another build" >>"$work/rebuilt/usr/share/doc/brevio/copyright"
  (cd "$work/rebuilt" && find usr -type f -exec md5sum {} + | sort -k 2 >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -b "$work/rebuilt" "$2" >/dev/null
  rm -rf "$work/rebuilt"
}
# A copy of RELEASE as a maintainer would have signed it, with FILE... of
# other folders in place of its own.
resigned_release() { # RELEASE OUT [FROM AS]...
  local out=$2
  rm -rf "$out"
  cp -a "$1" "$out"
  shift 2
  while [ $# -gt 0 ]; do cp "$1" "$out/$2"; shift 2; done
  rm -f "$out/SHA256SUMS.asc"
  (cd "$out" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs -d '\n' sha256sum -- >SHA256SUMS)
  gpg --batch --yes --local-user "$key!" --armor --detach-sign --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
}
# Names, kinds, link targets and bytes of every file in a tree.
tree_state() { (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k 2); } # TREE

# What the repository command refuses. A refused run publishes nothing: the
# tree it was given stays as it was, byte for byte.
refused() { # WHAT EXPECTED TREE COMMAND...
  local what=$1 expected=$2 tree=$3 before="" out status=0
  shift 3
  [ ! -d "$tree" ] || before=$(tree_state "$tree")
  out=$("$@" 2>&1) || status=$?
  [ $status -ne 0 ] || fail "repository.sh took $what"
  grep -q -- "$expected" <<<"$out" || fail "repository.sh refused $what without saying '$expected': $out"
  if [ -n "$before" ]; then
    [ "$(tree_state "$tree")" = "$before" ] || fail "repository.sh refused $what, but changed $tree"
  else
    [ ! -e "$tree/deb/dists" ] && [ ! -e "$tree/rpm" ] || fail "repository.sh refused $what, but published into $tree"
  fi
  say "repository.sh refuses $what, and publishes nothing"
}
cp -a "$release" "$work/changed-release"
printf 'x' >>"$work/changed-release/brevio_${version}_arm64.deb"
another_build "$release/brevio_${version}_amd64.deb" "$work/other_amd64.deb"
resigned_release "$release" "$work/other-deb-release" "$work/other_amd64.deb" "brevio_${version}_amd64.deb"
resigned_release "$release" "$work/other-rpm-release" \
  "$next_release/brevio-$next-1.x86_64.rpm" "brevio-$version-1.x86_64.rpm"
rm -rf "$work/refused" "$work/served"
cp -a "$work/repo2" "$work/served"
# Each case: what, what the command must say, the tree, the release.
while IFS='|' read -r what expected tree folder; do
  refused "$what" "$expected" "$work/$tree" "$repository" "$work/$tree" "$work/$folder"
done <<CASES
a release that does not match its sums|brevio_${version}_arm64.deb: FAILED|refused|changed-release
another brevio_${version}_amd64.deb, summed and signed|already holds another brevio_${version}_amd64.deb|served|other-deb-release
another brevio-$version-1.x86_64.rpm, summed and signed|already holds another brevio-$version-1.x86_64.rpm|served|other-rpm-release
CASES
refused "to work without a key" "never unsigned" "$work/served" env BREVIO_SIGNING_KEY= "$repository" "$work/served" "$release"
# Other keys, in a keyring of their own whose agent ends with the test.
OTHER_GNUPGHOME=$(mktemp -d "$work/gnupg.XXXXXX")
GNUPGHOME=$OTHER_GNUPGHOME gpg --batch --passphrase '' --quick-gen-key "other <other@brevio.example>" ed25519 sign never 2>/dev/null
ed_key=$(GNUPGHOME=$OTHER_GNUPGHOME gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" && !seen++ { print $10 }')
refused "an EdDSA key" "is not RSA" "$work/served" env GNUPGHOME="$OTHER_GNUPGHOME" BREVIO_SIGNING_KEY="$ed_key" \
  "$repository" "$work/served" "$release"

# A release made without the key: no SHA256SUMS.asc, no signature on any
# .rpm. The repository serves every .rpm signed all the same.
unsigned=$work/unsigned-release
rm -rf "$unsigned" "$work/repo-unsigned"
cp -a "$release" "$unsigned"
rm "$unsigned"/*.asc
rpmsign --delsign "$unsigned"/*.rpm >/dev/null 2>&1
(cd "$unsigned" && find . -type f ! -name SHA256SUMS -printf '%P\n' | sort | xargs -d '\n' sha256sum -- >SHA256SUMS)
rpm --dbpath "$work/key-rpmdb" --initdb
gpg --batch --armor --export "$key" >"$work/key.asc"
rpm --dbpath "$work/key-rpmdb" --import "$work/key.asc"
rpm_signed() { grep -q 'digests signatures OK$' <<<"$(rpm --dbpath "$work/key-rpmdb" -K "$1" 2>&1)"; } # RPM
for f in "$unsigned"/*.rpm; do ! rpm_signed "$f" || fail "$(basename "$f") is still signed"; done
"$repository" "$work/repo-unsigned" "$unsigned" >"$work/repo-unsigned.log" 2>&1 ||
  { cat "$work/repo-unsigned.log"; fail "repository.sh refused an unsigned release"; }
served=0
while IFS= read -r f; do
  rpm_signed "$f" || fail "the repository serves ${f#"$work/"} unsigned: $(rpm --dbpath "$work/key-rpmdb" -K "$f" 2>&1)"
  served=$((served + 1))
done < <(find "$work/repo-unsigned/rpm" -type f -name '*.rpm')
[ "$served" -eq "${#release_targets[@]}" ] || fail "the repository of the unsigned release serves $served .rpm files"
say "an unsigned release: all $served .rpm files served signed by $key (rpm -K with that key alone)"

# Runs SCRIPT in ROOT, as root, in a private mount namespace.
in_root() { # ROOT SCRIPT
  unshare --mount --fork --propagation private -- bash -euo pipefail -c '
    root=$1
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$2" </dev/null
  ' _ "$1" "$2"
}

# The README's APT block: its indented lines after the mark.
block=$(awk '
  found && /^    / { sub(/^    /, ""); print; started = 1; next }
  found && started { exit }
  $0 == "<!-- readme: apt-repository -->" { found = 1 }' "$top/README.md")
[ -n "$block" ] || fail "the README has no apt-repository block"
grep -q 'https://brevio.example/repo' <<<"$block" || fail "the README's APT block does not name https://brevio.example/repo"
block=$(sed -e 's/^sudo //' -e 's/ && sudo / \&\& /g' -e 's/ | sudo / | /g' -e "s|https://brevio.example/repo|$url|g" <<<"$block")
! grep -q 'sudo' <<<"$block" || fail "a sudo the test cannot drop: $block"

wait "$lay_pid" || fail "mmdebstrap failed"
for suite in "${suites[@]}"; do
  rm -rf "$work/$suite"
  mkdir "$work/$suite"
  tar -xzf "$work/$suite-minbase.tgz" -C "$work/$suite"
done
report_check='out=$(brevio); printf "%s\n" "$out"; case $out in *"welcome, "*"uptime"*) ;; *) echo "no report"; exit 1 ;; esac'

serve "$work/repo1"
for suite in "${suites[@]}"; do
  root=$work/$suite
  echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  in_root "$root" "$block
$report_check
[ \"\$(dpkg-query -W -f '\${Version}' brevio)\" = $version ]" >"$work/$suite-install.log" 2>&1 ||
    { cat "$work/$suite-install.log"; fail "the README's APT block failed on $suite"; }
  say "$suite: the README's APT block installed brevio $version, which printed its report"
done

serve "$work/repo2"
for suite in "${suites[@]}"; do
  in_root "$work/$suite" "apt-get update && apt-get upgrade -y
[ \"\$(dpkg-query -W -f '\${Version}' brevio)\" = $next ]
$report_check
dpkg-query -L brevio >/root/brevio.files
apt-get purge -y brevio
[ -z \"\$(dpkg-query -W brevio 2>/dev/null)\" ]
left=\$(while read -r f; do [ -d \"\$f\" ] || [ ! -e \"\$f\" ] || echo \"\$f\"; done </root/brevio.files)
[ -z \"\$left\" ] || { echo \"purge left: \$left\"; exit 1; }
[ ! -e /usr/share/doc/brevio ]" >"$work/$suite-upgrade.log" 2>&1 ||
    { cat "$work/$suite-upgrade.log"; fail "upgrade or purge failed on $suite"; }
  say "$suite: apt-get upgrade brought $next; apt-get purge left no file"
done

# Tampering, on the Debian 12 root: apt must refuse, and dpkg's state stay.
root=$work/bookworm
# The repository's lists and the package cache go first: apt would
# otherwise take what it fetched before the tampering.
tampered() { # COPY WHAT EXPECTED
  local name=$2 expected=$3 out
  serve "$work/tamper-$1"
  out=$(in_root "$root" "rm -f /var/lib/apt/lists/127.0.0.1[:_]*
apt-get clean
before=\$(sha256sum /var/lib/dpkg/status)
status=0
apt-get update || status=\$?
[ \$status -ne 0 ] || apt-get install -y brevio || status=\$?
[ \$status -ne 0 ] || { echo 'TAKEN'; exit 1; }
[ \"\$(sha256sum /var/lib/dpkg/status)\" = \"\$before\" ] || { echo 'CHANGED'; exit 1; }
[ ! -e /usr/bin/brevio ] || { echo 'INSTALLED'; exit 1; }" 2>&1) ||
    { printf '%s\n' "$out"; fail "apt took or changed something with $name"; }
  grep -Eq "$expected" <<<"$out" || { printf '%s\n' "$out"; fail "apt refused $name, but not for '$expected'"; }
  say "bookworm: apt refuses $name, and nothing is installed or changed"
}
fresh_copy() { rm -rf "$work/tamper-$1"; cp -a "$work/repo2" "$work/tamper-$1"; echo "$work/tamper-$1"; }

t=$(fresh_copy packages)/deb/dists/stable/main/binary-amd64
sed -i 's/^Description: .*/Description: one-screen greeting, and more/' "$t/Packages"
gzip -9n -c "$t/Packages" >"$t/Packages.gz"
xz -c "$t/Packages" >"$t/Packages.xz"
tampered packages "a Packages index changed after signing" "Hash Sum mismatch|unexpected size"

t=$(fresh_copy other-key)/deb/dists/stable
GNUPGHOME=$OTHER_GNUPGHOME gpg --batch --passphrase '' --quick-gen-key "impostor <impostor@brevio.example>" rsa3072 sign never 2>/dev/null
impostor=$(GNUPGHOME=$OTHER_GNUPGHOME gpg --batch --with-colons --list-secret-keys impostor 2>/dev/null | awk -F: '$1 == "fpr" && !seen++ { print $10 }')
GNUPGHOME=$OTHER_GNUPGHOME gpg --batch --yes -u "$impostor!" --clearsign -o "$t/InRelease" "$t/Release"
GNUPGHOME=$OTHER_GNUPGHOME gpg --batch --yes -u "$impostor!" -abs -o "$t/Release.gpg" "$t/Release"
tampered other-key "a Release signed by another key" "NO_PUBKEY|signatures couldn't be verified"

t=$(fresh_copy deb)/deb/pool/main/b/brevio
another_build "$t/brevio_${next}_amd64.deb" "$t/brevio_${next}_amd64.deb.other"
mv "$t/brevio_${next}_amd64.deb.other" "$t/brevio_${next}_amd64.deb"
tampered deb "another build of the .deb under its name and version" "Hash Sum mismatch|unexpected size"

t=$(fresh_copy unsigned)/deb/dists/stable
rm "$t/InRelease" "$t/Release.gpg"
tampered unsigned "a repository with its signatures removed" "is not signed"

# apt on amd64 with each other architecture added, as on a multiarch
# machine or another architecture's: it finds brevio for that architecture
# at the new version, and the download matches its index.
foreign=()
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  [ "$debarch" = amd64 ] || foreign+=("$debarch")
done
serve "$work/repo2"
in_root "$root" "for a in ${foreign[*]}; do dpkg --add-architecture \$a; done
apt-get update -o Dir::Etc::SourceList=/dev/null
install -d -o _apt /tmp/foreign && cd /tmp/foreign
for a in ${foreign[*]}; do
  apt-get download brevio:\$a=$next
  want=\$(apt-cache show brevio:\$a=$next | sed -n 's/^SHA256: //p')
  got=\$(sha256sum brevio_${next}_\$a.deb | cut -d' ' -f1)
  [ -n \"\$want\" ] && [ \"\$got\" = \"\$want\" ] || { echo \"brevio:\$a: \$got, index: \$want\"; exit 1; }
  [ \"\$(dpkg-deb -f brevio_${next}_\$a.deb Architecture)\" = \$a ] || { echo \"brevio:\$a is no \$a package\"; exit 1; }
  echo \"brevio:\$a \$got\"
done
cd / && rm -r /tmp/foreign
for a in ${foreign[*]}; do dpkg --remove-architecture \$a; done" >"$work/foreign.log" 2>&1 ||
  { cat "$work/foreign.log"; fail "apt on amd64 with ${foreign[*]} added could not get brevio $next for each"; }
say "bookworm with ${foreign[*]} added: apt gets brevio $next for each, as its index says"

# RPM: dnf, rpm and zypper on this machine, in empty roots.
dnf_dir=$work/dnf
rm -rf "$dnf_dir"
mkdir -p "$dnf_dir/repos.d" "$dnf_dir/root"
curl -fsS -o "$dnf_dir/repos.d/brevio.repo" "$url/brevio.repo"
# dnf's own defaults for the checks: only brevio.repo, as served, asks for
# them.
cat >"$dnf_dir/dnf.conf" <<CONF
[main]
skip_if_unavailable=False
reposdir=$dnf_dir/repos.d
cachedir=$dnf_dir/cache
CONF
dnf_in_root() { dnf -q -y -c "$dnf_dir/dnf.conf" --installroot="$dnf_dir/root" --releasever=1 "$@"; }
serve "$work/repo2"
for row in "${release_targets[@]}"; do
  read -r _ _ rpmarch _ <<<"$row"
  rm -rf "$dnf_dir/cache"
  locations=$(dnf_in_root --forcearch="$rpmarch" repoquery --location brevio 2>"$dnf_dir/dnf.err") ||
    { cat "$dnf_dir/dnf.err"; fail "dnf could not read the repository for $rpmarch"; }
  grep -q "/brevio-$next-1\.$rpmarch\.rpm\$" <<<"$locations" || fail "dnf found no brevio $next for $rpmarch: $locations"
  grep -q "/brevio-$version-1\.$rpmarch\.rpm\$" <<<"$locations" || fail "dnf found no brevio $version for $rpmarch: $locations"
done
say "dnf: brevio $version and $next for every architecture, signatures checked"
location=$(dnf_in_root repoquery --location "brevio-$next" 2>/dev/null)
curl -fsS -o "$dnf_dir/brevio.rpm" "$location"
curl -fsS -o "$dnf_dir/RPM-GPG-KEY-brevio" "$url/RPM-GPG-KEY-brevio"
status=0
out=$(rpm --dbpath "$dnf_dir/rpmdb-empty" -K "$dnf_dir/brevio.rpm" 2>&1) || status=$?
[ $status -ne 0 ] && grep -q 'SIGNATURES NOT OK' <<<"$out" || fail "rpm -K without the key: $out"
rpm --dbpath "$dnf_dir/rpmdb" --import "$dnf_dir/RPM-GPG-KEY-brevio"
out=$(rpm --dbpath "$dnf_dir/rpmdb" -K "$dnf_dir/brevio.rpm" 2>&1) || fail "rpm -K with the key: $out"
grep -q 'digests signatures OK$' <<<"$out" || fail "rpm -K with the key: $out"
say "rpm -K: '${out##*: }' with the key, 'SIGNATURES NOT OK' without"
rroot=$dnf_dir/rpm-root
# (Debian's rpm warns on stderr that it is no package manager for Debian.)
rpm --root "$rroot" --dbpath /var/lib/rpm --initdb 2>/dev/null
rpm --root "$rroot" --dbpath /var/lib/rpm --import "$dnf_dir/RPM-GPG-KEY-brevio" 2>/dev/null
rpm --root "$rroot" --dbpath /var/lib/rpm --nodeps -i "$dnf_dir/brevio.rpm" 2>"$dnf_dir/rpm.err" ||
  { cat "$dnf_dir/rpm.err"; fail "rpm -i failed"; }
out=$("$rroot/usr/bin/brevio") || fail "the installed binary exited with $?"
case $out in *"welcome, "*"uptime"*) ;; *) fail "the installed binary printed no report" ;; esac
say "rpm: the downloaded package installs into an empty root and runs"

# Metadata that dnf and zypper must refuse: a repomd.xml changed after
# signing, and one without its signature.
t=$(fresh_copy repomd)/rpm/x86_64/repodata
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>1\1</revision>|' "$t/repomd.xml"
cmp -s "$t/repomd.xml" "$work/repo2/rpm/x86_64/repodata/repomd.xml" && fail "repomd.xml was not changed"
t=$(fresh_copy no-asc)/rpm/x86_64/repodata
rm "$t/repomd.xml.asc"
bad_metadata=("repomd:a repomd.xml changed after signing" "no-asc:a repomd.xml without its signature")
for case in "${bad_metadata[@]}"; do
  serve "$work/tamper-${case%%:*}"
  rm -rf "$dnf_dir/cache"
  status=0
  out=$(dnf_in_root makecache 2>&1) || status=$?
  [ $status -ne 0 ] || fail "dnf took ${case#*:}: $out"
  grep -Eqi 'signature|gpg|repomd.xml.asc' <<<"$out" || fail "dnf refused ${case#*:}, but not for its signature: $out"
  say "dnf: refuses ${case#*:}"
done

zroot=$work/zypper
rm -rf "$zroot"
mkdir -p "$zroot"
zyp() { zypper --root "$zroot" --non-interactive --gpg-auto-import-keys "$@"; }
serve "$work/repo2"
zyp addrepo "$url/brevio.repo" >"$work/zypper.log" 2>&1 || { cat "$work/zypper.log"; fail "zypper addrepo failed"; }
zyp refresh >>"$work/zypper.log" 2>&1 || { cat "$work/zypper.log"; fail "zypper refresh failed"; }
grep -Eq '^Autorefresh *: Yes' "$work/zypper.log" || { cat "$work/zypper.log"; fail "zypper does not refresh brevio by itself"; }
# The key was fetched to check repomd.xml.asc: zypper shows its fingerprint.
grep -qi "$key" <<<"$(tr -d ' ' <"$work/zypper.log")" || { cat "$work/zypper.log"; fail "zypper checked no signature by $key"; }
out=$(zypper --root "$zroot" --non-interactive search -s brevio 2>&1) || fail "zypper search: $out"
grep -q "$next" <<<"$out" || fail "zypper does not see brevio $next: $out"
say "zypper: adds brevio.repo, refreshes with the signature checked, sees brevio $next"
for case in "${bad_metadata[@]}"; do
  serve "$work/tamper-${case%%:*}"
  status=0
  out=$(zyp refresh --force 2>&1) || status=$?
  [ $status -ne 0 ] || fail "zypper took ${case#*:}: $out"
  grep -Eqi 'signature|unsigned' <<<"$out" || fail "zypper refused ${case#*:}, but not for its signature: $out"
  say "zypper: refuses ${case#*:}"
done
say "all good"
