#!/usr/bin/env bash
# The repository as dnf, rpm and zypper users meet it, on this machine, in
# empty roots, with the files of the newest brevio-release in /etc (in a
# mount namespace of their own): brevio.repo as it is and the key file it
# names. The releases (releases.sh) name a server on 127.0.0.1:8080, which
# this test starts in a network namespace of its own, so that it meets no
# other run's.
#   - dnf, with its own defaults, reads rpm/ and finds every version for
#     every architecture; every package served is signed by the second
#     key; brevio-release and brevio install into an empty root with rpm;
#   - the third release, made for another BREVIO_REPO_URL (a move),
#     reaches a machine with the second's brevio-release: dnf upgrade
#     brings the brevio.repo that names it;
#   - dnf and zypper refuse a repomd.xml changed after signing, and one
#     whose repomd.xml.asc is missing;
#   - zypper adds brevio.repo and checks the signature against the key
#     file; set up as the README says, zypper refresh && zypper update
#     bring the move.
#
#   rpm_test.sh WORK
if [ "${BREVIO_OWN_NETWORK:-}" != yes ]; then
  exec unshare --net -- env BREVIO_OWN_NETWORK=yes bash -c 'ip link set lo up && exec "$@"' _ "$0" "$@"
fi
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
use_releases
start_server 8080
[ "$url" = "$repo_url" ] || fail "the server's URL, $url, is not the releases' $repo_url"
repo=$releases/repo3
serve "$repo"

dnf_dir=$short/dnf
mkdir -p "$dnf_dir/repos.d" "$dnf_dir/root" "$dnf_dir/release"
release_rpm=$repo/rpm/x86_64/brevio-release-$(keyring_version "$repo")-1.noarch.rpm
rpm2cpio "$release_rpm" >"$dnf_dir/release.cpio"
(cd "$dnf_dir/release" && cpio -idm --quiet <"$dnf_dir/release.cpio")
curl -fsS -o "$dnf_dir/repos.d/brevio.repo" "$url/brevio.repo"
curl -fsS -o "$dnf_dir/RPM-GPG-KEY-brevio" "$url/RPM-GPG-KEY-brevio"
# (The newest, the third's, names the URL of the move.)
mkdir "$dnf_dir/before-move"
rpm2cpio "$repo/rpm/x86_64/brevio-release-$next-1.noarch.rpm" >"$dnf_dir/before-move.cpio"
(cd "$dnf_dir/before-move" && cpio -idm --quiet <"$dnf_dir/before-move.cpio")
cmp "$dnf_dir/repos.d/brevio.repo" "$dnf_dir/before-move/etc/yum.repos.d/brevio.repo" ||
  fail "brevio-release $next's brevio.repo is not the one served"
cmp "$dnf_dir/RPM-GPG-KEY-brevio" "$dnf_dir/release/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio" ||
  fail "brevio-release's key file is not the one served"
grep -qx 'gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-brevio' "$dnf_dir/repos.d/brevio.repo" || fail "brevio.repo names no local key file"
[ "$(fingerprints "$dnf_dir/RPM-GPG-KEY-brevio")" = "$key_b" ] || fail "RPM-GPG-KEY-brevio does not hold the second key alone"
with_release_files() { # COMMAND...
  local upper
  upper=$(mktemp -d "$dnf_dir/etc.XXXXXX")
  cp -a "$dnf_dir/release/etc/." "$upper/"
  mkdir -p "$upper.work"
  unshare --mount --propagation private -- bash -c 'mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1,workdir=$1.work" /etc && shift && exec "$@"' \
    _ "$upper" "$@"
}
# dnf's own defaults for the checks: only brevio.repo asks for them.
cat >"$dnf_dir/dnf.conf" <<CONF
[main]
skip_if_unavailable=False
reposdir=$dnf_dir/repos.d
cachedir=$dnf_dir/cache
CONF
dnf_in_root() { with_release_files dnf -q -y -c "$dnf_dir/dnf.conf" --installroot="$dnf_dir/root" --releasever=1 "$@"; }
for row in "${release_targets[@]}"; do
  read -r _ _ rpmarch _ <<<"$row"
  rm -rf "$dnf_dir/cache"
  locations=$(dnf_in_root --forcearch="$rpmarch" repoquery --location brevio 2>"$dnf_dir/dnf.err") ||
    { cat "$dnf_dir/dnf.err"; fail "dnf could not read the repository for $rpmarch"; }
  for v in "$version" "$next" "$third"; do
    grep -q "/brevio-$v-1\.$rpmarch\.rpm\$" <<<"$locations" || fail "dnf found no brevio $v for $rpmarch: $locations"
  done
done
say "dnf, with brevio-release's files: brevio $version, $next and $third for every architecture, repository signature checked"
# Every package served, those of the first key's time too, is signed by the
# second key now.
GNUPGHOME=$ROTATION gpg --batch --armor --export "$key_b" >"$work/key-b.asc"
while IFS= read -r f; do
  rpm_signed_by "$work/key-b.asc" "$f" || fail "${f#"$releases/"} is not signed by the second key"
done < <(find "$repo/rpm" -type f -name '*.rpm')
location=$(dnf_in_root repoquery --location "brevio-$third" 2>/dev/null)
curl -fsS -o "$dnf_dir/brevio.rpm" "$location"
status=0
out=$(rpm --dbpath "$dnf_dir/rpmdb-empty" -K "$dnf_dir/brevio.rpm" 2>&1) || status=$?
[ $status -ne 0 ] && grep -q 'SIGNATURES NOT OK' <<<"$out" || fail "rpm -K without the key: $out"
rpm --dbpath "$dnf_dir/rpmdb" --import "$dnf_dir/RPM-GPG-KEY-brevio"
out=$(rpm --dbpath "$dnf_dir/rpmdb" -K "$dnf_dir/brevio.rpm" 2>&1) || fail "rpm -K with the key: $out"
grep -q 'digests signatures OK$' <<<"$out" || fail "rpm -K with the key: $out"
say "rpm -K: every package served is signed by the second key; '${out##*: }' with the key file, 'SIGNATURES NOT OK' without"
rroot=$dnf_dir/rpm-root
# (Debian's rpm warns on stderr that it is no package manager for Debian.)
rpm --root "$rroot" --dbpath /var/lib/rpm --initdb 2>/dev/null
rpm --root "$rroot" --dbpath /var/lib/rpm --import "$dnf_dir/RPM-GPG-KEY-brevio" 2>/dev/null
rpm --root "$rroot" --dbpath /var/lib/rpm -i "$release_rpm" 2>"$dnf_dir/rpm.err" || { cat "$dnf_dir/rpm.err"; fail "rpm -i brevio-release failed"; }
rpm --root "$rroot" --dbpath /var/lib/rpm --nodeps -i "$dnf_dir/brevio.rpm" 2>"$dnf_dir/rpm.err" ||
  { cat "$dnf_dir/rpm.err"; fail "rpm -i failed"; }
cmp "$rroot/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio" "$dnf_dir/RPM-GPG-KEY-brevio" || fail "brevio-release did not install the key file"
out=$("$rroot/usr/bin/brevio") || fail "the installed binary exited with $?"
case $out in *"welcome, "*"uptime"*) ;; *) fail "the installed binary printed no report" ;; esac
say "rpm: brevio-release and the downloaded package install into an empty root, and brevio runs"

# A move of the repository reaches dnf users with an upgrade: from the
# second release's brevio-release, dnf upgrade brings the third's, made
# for another BREVIO_REPO_URL, and its brevio.repo.
upgrade_root=$dnf_dir/upgrade-root
mkdir -p "$upgrade_root"
# (--refresh: dnf keeps its cache inside the install root.)
dnf_upgrade_root() { with_release_files dnf -q -y --refresh -c "$dnf_dir/dnf.conf" --installroot="$upgrade_root" --releasever=1 "$@"; }
dnf_upgrade_root install "brevio-release-$next" >"$dnf_dir/upgrade.log" 2>&1 || { cat "$dnf_dir/upgrade.log"; fail "dnf could not install brevio-release $next"; }
grep -qx "baseurl=$url/rpm/\$basearch" "$upgrade_root/etc/yum.repos.d/brevio.repo" || fail "brevio-release $next does not name $url"
dnf_upgrade_root upgrade >>"$dnf_dir/upgrade.log" 2>&1 || { cat "$dnf_dir/upgrade.log"; fail "dnf upgrade failed after the move"; }
grep -qx "baseurl=$moved_url/rpm/\$basearch" "$upgrade_root/etc/yum.repos.d/brevio.repo" ||
  { cat "$upgrade_root/etc/yum.repos.d/brevio.repo"; fail "dnf upgrade did not bring a brevio.repo for $moved_url"; }
say "dnf upgrade after a publication with another URL: brevio-release $(rpm --root "$upgrade_root" -q --qf '%{VERSION}' brevio-release 2>/dev/null) names $moved_url"

# Metadata that dnf and zypper must refuse: a repomd.xml changed after
# signing, and one without its signature.
t=$(fresh_copy repomd "$repo")/rpm/x86_64/repodata
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>1\1</revision>|' "$t/repomd.xml"
cmp -s "$t/repomd.xml" "$repo/rpm/x86_64/repodata/repomd.xml" && fail "repomd.xml was not changed"
t=$(fresh_copy no-asc "$repo")/rpm/x86_64/repodata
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

zroot=$short/zypper
mkdir -p "$zroot"
zyp() { with_release_files zypper --root "$zroot" --non-interactive --gpg-auto-import-keys "$@"; }
serve "$repo"
zyp addrepo "$url/brevio.repo" >"$work/zypper.log" 2>&1 || { cat "$work/zypper.log"; fail "zypper addrepo failed"; }
zyp refresh >>"$work/zypper.log" 2>&1 || { cat "$work/zypper.log"; fail "zypper refresh failed"; }
grep -Eq '^Autorefresh *: Yes' "$work/zypper.log" || { cat "$work/zypper.log"; fail "zypper does not refresh brevio by itself"; }
# The key was taken from the key file to check repomd.xml.asc: zypper shows
# its fingerprint.
grep -qi "$key_b" <<<"$(tr -d ' ' <"$work/zypper.log")" || { cat "$work/zypper.log"; fail "zypper checked no signature by $key_b"; }
out=$(zypper --root "$zroot" --non-interactive search -s brevio 2>&1) || fail "zypper search: $out"
grep -q "$third" <<<"$out" || fail "zypper does not see brevio $third: $out"
say "zypper: adds brevio.repo, refreshes with the signature checked against brevio-release's key file, sees brevio $third"
for case in "${bad_metadata[@]}"; do
  serve "$work/tamper-${case%%:*}"
  status=0
  out=$(zyp refresh --force 2>&1) || status=$?
  [ $status -ne 0 ] || fail "zypper took ${case#*:}: $out"
  grep -Eqi 'signature|unsigned' <<<"$out" || fail "zypper refused ${case#*:}, but not for its signature: $out"
  say "zypper: refuses ${case#*:}"
done
# openSUSE as the README sets it up: brevio.repo downloaded into zypper's
# own folder, which brevio-release then owns; the move above reaches
# zypper with zypper refresh && zypper update.
zmove=$short/zypper-move
mkdir -p "$zmove/etc/zypp/repos.d"
serve "$repo"
curl -fsS -o "$zmove/etc/zypp/repos.d/brevio.repo" "$url/brevio.repo"
zm() { with_release_files zypper --root "$zmove" --non-interactive --gpg-auto-import-keys "$@"; }
zm install "brevio-release=$next" >"$work/zypper-move.log" 2>&1 || { cat "$work/zypper-move.log"; fail "zypper could not install brevio-release $next"; }
owner=$(rpm --root "$zmove" -qf /etc/zypp/repos.d/brevio.repo 2>&1) || fail "brevio-release does not own /etc/zypp/repos.d/brevio.repo: $owner"
[ ! -e "$zmove/etc/zypp/repos.d/brevio.repo.rpmorig" ] || fail "brevio-release's brevio.repo is not the one the README downloads"
{ zm refresh && zm update; } >>"$work/zypper-move.log" 2>&1 || { cat "$work/zypper-move.log"; fail "zypper refresh && zypper update failed after the move"; }
grep -qx "baseurl=$moved_url/rpm/\$basearch" "$zmove/etc/zypp/repos.d/brevio.repo" ||
  { cat "$zmove/etc/zypp/repos.d/brevio.repo"; fail "zypper update did not bring a brevio.repo for $moved_url"; }
out=$(zypper --root "$zmove" --non-interactive repos --uri 2>&1) || fail "zypper repos: $out"
grep -qF "$moved_url/rpm/" <<<"$out" || fail "zypper does not read $moved_url: $out"
say "zypper update after a publication with another URL: brevio-release $(rpm --root "$zmove" -q --qf '%{VERSION}' brevio-release 2>/dev/null) owns zypper's brevio.repo, and zypper reads $moved_url"
