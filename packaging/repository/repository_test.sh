#!/usr/bin/env bash
# The repositories as users meet them, served from 127.0.0.1 by a server
# that this test starts and stops:
#   - two publications of two releases on one tree, the second started 0
#     to 1.5 s after the first, end well or refuse in their own words; a
#     publication waits for another's lock, saying so, and past its limit
#     refuses and publishes nothing; one started while another writes its
#     indexes waits for that one to end; one killed with SIGKILL at each eighth
#     of its course is completed by the same command run again; after
#     each, every file that InRelease, the Packages indexes and each
#     repomd.xml name is there with its sum (check_tree.py), with every
#     version that a run which ended well published;
#   - brand-new minbase Debian 11, 12 and 13 roots run the README's APT
#     block as written (as root, without sudo, the loopback URL in place of
#     the default one) on a first publication, trusted by the first key;
#     brevio prints its report, and the keyring is brevio-archive-keyring's,
#     in no keyring that every source trusts;
#   - a key change over two more releases, made in scratch clones, whose
#     keyring packages carry the keys: the
#     second key trusted beside the first, which signs; then the second key
#     alone. With apt-get update && apt-get upgrade only, each root ends at
#     the third version with no warning, trusts the second key alone and
#     refuses indexes signed by the first; the README's removal then leaves
#     it as it was before the block;
#   - on the Debian 12 root an update that read the second publication's
#     InRelease, and fetched after the third was published, succeeds; apt
#     refuses, changing nothing, a Packages index changed after signing, a
#     Release signed by another key, a .deb replaced by another build of
#     the same name and version, and a repository without its signatures;
#     with the six other architectures added it downloads brevio for each,
#     as its index says; each binary-<arch>/Packages lists that
#     architecture alone, and Release names them all;
#   - the indexes of the first two publications are still served once the
#     third is; the keyring packages pass lintian and rpmlint;
#   - Debian's dnf, with its own defaults and the newest brevio-release's
#     files (the key file it names; brevio.repo as served, the second's), reads rpm/
#     in an empty install root and finds every version for every
#     architecture; every package served is signed by the second key;
#     brevio-release and brevio install into an empty root with rpm; dnf
#     and zypper refuse a repomd.xml changed after signing, and one whose
#     repomd.xml.asc is missing; the third release, made for another
#     BREVIO_REPO_URL (a move), reaches a machine with the second's
#     brevio-release: dnf upgrade and zypper update bring the brevio.repo
#     that names it;
#   - the repository command refuses, changing nothing in the tree, a
#     release that does not match its SHA256SUMS, one that holds another
#     file under a name the tree already serves (summed and signed as a
#     release is), every key that users cannot trust or that cannot
#     sign, and a signing key that the newest keyring package lacks; it
#     warns of a signing key that expires within 90 days; from a
#     release made without the key it serves every .rpm signed.
#
#   repository_test.sh RELEASE WORK
#   repository_test.sh --lay-only WORK
#
# RELEASE is a release folder signed with BREVIO_SIGNING_KEY, the first
# key, whose secret part the caller's keyring holds; release.sh's build
# root and C libraries in build-release/ are reused for the other releases. Runs as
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
. "$top/packaging/release/shared/targets.sh"
. "$top/packaging/release/shared/signing_key.sh"
. "$top/packaging/debian_mirror.sh"
. "$top/packaging/gpg_agents.sh"
mirror=$(debian_mirror)
export LC_ALL=C.UTF-8
say() { echo "repository test: $*"; }
fail() { echo "repository test: $*"; exit 1; }
[ -n "$mirror" ] || fail "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR"
suites=(bullseye bookworm trixie)
# Laid aside and moved in whole; mmdebstrap takes the format from the name.
lay_roots() {
  local suite pids=() pid
  mkdir -p "$work/laying"
  for suite in "${suites[@]}"; do
    [ -s "$work/$suite-minbase.tgz" ] && continue
    { mmdebstrap --variant=minbase --quiet "$suite" "$work/laying/$suite-minbase.tgz" "$mirror" >"$work/$suite.log" 2>&1 &&
      mv "$work/laying/$suite-minbase.tgz" "$work/"; } &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || { cat "$work"/*.log; return 1; }
  done
}
if [ $lay_only = yes ]; then lay_roots || fail "mmdebstrap failed"; say "roots laid"; exit 0; fi

key=${BREVIO_SIGNING_KEY:?must name the key that signed RELEASE}
key=${key^^}
repository=$top/packaging/repository/repository.sh
# The keyrings, and the roots where dnf and zypper keep theirs, lie in a
# short folder of their own: gpg-agent makes its socket in the keyring's
# folder where there is no /run/user/<uid>, and a socket's name has at
# most 107 bytes, however deep WORK lies.
short=$(mktemp -d /tmp/brevio.XXXXXX)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  stop_gpg_agents "$short" "$work"
  rm -rf "$short"
}
trap stop_server EXIT

archive=$(cd "$release" && ls brevio-*.tar.gz)
version=${archive#brevio-}
version=${version%.tar.gz}
next=${version%.*}.$((${version##*.} + 1))
third=${version%.*}.$((${version##*.} + 2))

# The server, on loopback only, on a port the kernel picks. $work/hook, while
# it exists, is a publication that lands while a client updates.
mkdir -p "$work/serve"
rm -f "$work/hook" "$work/hook.running"
/usr/bin/python3 "$top/packaging/loopback_server.py" "$work/serve" "$work/hook" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || fail "the server did not start: $(cat "$work/server.log")"
url=http://127.0.0.1:$port/repo
moved_url=http://127.0.0.1:$port/moved/repo
serve() { ln -sfn "$1" "$work/serve/repo"; } # REPO
say "serving $work/serve on $url"
export BREVIO_REPO_URL=$url

# The brand-new roots, laid while the releases are made.
lay_roots &
lay_pid=$!

# Keyrings of the test's own, whose agents end with it:
#   rotation: the first key (the caller's, which signed RELEASE) and the
#     second, which takes its place;
#   others: keys the repository must refuse, one that expires soon, and an
#     impostor's.
new_keyring() { # NAME
  local home=$short/gnupg-$1
  mkdir -m 0700 "$home"
  gpg --batch --export-secret-keys "$key" | GNUPGHOME=$home gpg --batch --import 2>/dev/null
  echo "$home"
}
new_key() { # KEYRING NAME ALGO EXPIRY [GPG OPTION...]
  local home=$1 name=$2 algo=$3 expiry=$4
  shift 4
  GNUPGHOME=$home gpg --batch --passphrase '' "$@" --quick-gen-key "$name <$name@brevio.example>" "$algo" sign "$expiry" 2>/dev/null
  GNUPGHOME=$home fingerprint_of "<$name@brevio.example>"
}
ROTATION=$(new_keyring rotation)
OTHERS=$(new_keyring others)
key_a=$key
key_b=$(new_key "$ROTATION" second rsa3072 never)
# The primary keys' fingerprints in KEYFILE, one a line.
fingerprints() { gpg --batch --with-colons --show-keys "$1" 2>/dev/null | awk -F: '$1 == "pub" { p = 1; next } $1 == "fpr" && p { print $10; p = 0 }' | sort; } # KEYFILE
say "keys: the first $key_a, the second $key_b"

# The second and third releases, the version raised with a changelog entry
# each: the second signed by the first key, the third by the second, and
# made for another URL (the move, below).
new_version_line=$("$top/tests/readme_marker.sh" new-version "$top") || fail "no new-version line"
make_release() { # VERSION KEYRING KEY ARCHIVE-KEYS [URL]
  local v=$1 clone=$work/release-$1
  rm -rf "$clone"
  git clone --quiet --no-hardlinks "$top" "$clone"
  git -C "$clone" checkout --quiet "$(git -C "$top" rev-parse HEAD)"
  # The version raised as the maintainers raise it: notes under
  # "## Unreleased" (in place of the checkout's own, if it has any), then
  # the README's new-version line.
  awk '/^## / { notes = ($0 == "## Unreleased") } notes { next }
    !done && /^## / { print "## Unreleased"; print ""; print "- A release to test upgrades through the repositories."; print ""; done = 1 }
    { print }' "$top/CHANGELOG.md" >"$clone/CHANGELOG.md"
  (cd "$clone" && ${new_version_line% *} "$v") || return 1
  git -C "$clone" -c user.name="brevio CI" -c user.email=ci@brevio.example commit --quiet -am "Version $v"
  mkdir -p "$clone/build-release" "$clone/build-roots"
  cp -al "$top/build-roots/"{root-bookworm,sysroot-bullseye}{,.packages,.buildroot} "$clone/build-roots/"
  cp -al "$top/build-release/buildroot-packages" "$clone/build-release/"
  GNUPGHOME=$2 BREVIO_SIGNING_KEY=$3 BREVIO_ARCHIVE_KEYS=$4 BREVIO_REPO_URL=${5:-$url} "$clone/packaging/release/maintainers/release.sh"
}
# The second is made while the second key is brought in: both are archive
# keys, which its source package and recipe accept.
make_release "$next" "$ROTATION" "$key_a" "$key_a $key_b" >"$work/release-$next.log" 2>&1 &
next_pid=$!
make_release "$third" "$ROTATION" "$key_b" "$key_b" "$moved_url" >"$work/release-$third.log" 2>&1 &
third_pid=$!
wait "$next_pid" || { cat "$work/release-$next.log"; fail "the release of $next failed"; }
wait "$third_pid" || { cat "$work/release-$third.log"; fail "the release of $third failed"; }
next_release=$work/release-$next/build-release/brevio-$next
third_release=$work/release-$third/build-release/brevio-$third
say "releases: brevio-$next signed by the first key, brevio-$third by the second, for $moved_url"

# The key change as uscan and makepkg meet it, with the releases served in
# folders of their own (releases/<version>/): the third release's archive,
# signed by the second key alone, passes with the second release's
# debian/ (its debian/watch and upstream/signing-key.asc) and with its
# PKGBUILD's validpgpkeys, the version and checksum raised as a packager
# raises them; the first release's, which know the first key alone,
# refuse it.
for tool in uscan makepkg dpkg-source; do command -v "$tool" >/dev/null || fail "needs $tool (devscripts, makepkg, dpkg-dev)"; done
mkdir -p "$work/serve/releases"
ln -sfn "$third_release" "$work/serve/releases/$third"
third_sum=$(sha256sum "$third_release/brevio-$third.tar.gz" | cut -d' ' -f1)
keychange=$work/keychange
# makepkg's keyring, in the short folder: gpg's daemons put their sockets there.
keychange_keys=$short/keychange-gnupg
rm -rf "$keychange" "$keychange_keys"
mkdir -p "$keychange"
mkdir -m 0700 "$keychange_keys"
GNUPGHOME=$ROTATION gpg --batch --export "$key_a" "$key_b" >"$keychange/keys.gpg"
GNUPGHOME=$keychange_keys gpg --batch --quiet --import "$keychange/keys.gpg" 2>/dev/null
while IFS='|' read -r which from expected; do
  from_version=$(basename "$from")
  from_version=${from_version#brevio-}
  src=$keychange/$which-source out=$keychange/$which-out
  dpkg-source --no-check -x "$from/brevio_$from_version-1.dsc" "$src" >/dev/null
  sed -i "s|https://brevio.example/|http://127.0.0.1:$port/|" "$src/debian/watch"
  mkdir -p "$out"
  status=0
  (cd "$src" && uscan --destdir "$out" --verbose) >"$keychange/$which-uscan.log" 2>&1 || status=$?
  grep -q "^Newest version of brevio on remote site is $third," "$keychange/$which-uscan.log" ||
    { cat "$keychange/$which-uscan.log"; fail "uscan with the $which release's debian/ did not find $third in releases/$third/"; }
  # makepkg, which will not run as root, as nobody in a namespace of its own.
  pkg=$keychange/$which-aur
  mkdir -p "$pkg"
  sed -e "s|^pkgver=.*|pkgver=$third|" -e "s|^sha256sums=('[0-9a-f]*'|sha256sums=('$third_sum'|" \
    -e "s|https://brevio.example/|http://127.0.0.1:$port/|" "$from/aur/PKGBUILD" >"$pkg/PKGBUILD"
  chmod -R a+rwX "$keychange"
  makepkg_status=0
  (cd "$pkg" && unshare --user --map-user=65534 --map-group=65534 env -i PATH=/usr/bin:/bin HOME="$keychange" \
    GNUPGHOME="$keychange_keys" LC_ALL=C makepkg --verifysource) >"$keychange/$which-makepkg.log" 2>&1 || makepkg_status=$?
  grep -q "brevio-$third.tar.gz ... Passed" "$keychange/$which-makepkg.log" ||
    { cat "$keychange/$which-makepkg.log"; fail "makepkg with the $which release's PKGBUILD did not check the archive's sum"; }
  case $expected in
    accept)
      [ $status -eq 0 ] && [ -f "$out/brevio_$third.orig.tar.gz" ] ||
        { cat "$keychange/$which-uscan.log"; fail "uscan with the $which release's debian/ refused $third, signed by the second key"; }
      [ $makepkg_status -eq 0 ] ||
        { cat "$keychange/$which-makepkg.log"; fail "makepkg with the $which release's validpgpkeys refused $third"; } ;;
    refuse)
      [ $status -ne 0 ] && [ ! -e "$out/brevio_$third.orig.tar.gz" ] ||
        { cat "$keychange/$which-uscan.log"; fail "uscan with the $which release's debian/ took $third, which a key it lacks signed"; }
      [ $makepkg_status -ne 0 ] && grep -q 'unknown public key\|is not trusted\|FAILED' "$keychange/$which-makepkg.log" ||
        { cat "$keychange/$which-makepkg.log"; fail "makepkg with the $which release's validpgpkeys took $third"; } ;;
  esac
  say "key change: uscan and makepkg with the $which release's files $expected brevio-$third, signed by the second key alone"
done <<CASES
first|$release|refuse
second|$next_release|accept
CASES
# The kept package files of a release weigh some 600 MB: the publications
# below, and the copies of their trees, take releases without them, as
# releases made before they were kept are; one section takes them.
kept_release=$release
without_kept() { # RELEASE OUT KEYRING KEY
  rm -rf "$2"
  mkdir -p "$(dirname "$2")"
  cp -a "$1" "$2"
  rm "$2"/brevio-*.buildroot
  write_sums "$2"
  GNUPGHOME=$3 gpg --batch --yes --local-user "$4!" --armor --detach-sign --output "$2/SHA256SUMS.asc" "$2/SHA256SUMS"
}
without_kept "$kept_release" "$work/plain/brevio-$version" "$ROTATION" "$key_a"
release=$work/plain/brevio-$version
without_kept "$next_release" "$work/plain/brevio-$next" "$ROTATION" "$key_a"
next_release=$work/plain/brevio-$next
without_kept "$third_release" "$work/plain/brevio-$third" "$ROTATION" "$key_b"
third_release=$work/plain/brevio-$third

# Publications into one tree, as the maintainers make them, each kept as a
# copy: the first key alone; the second key added, the first signing; the
# second key alone (published later, while a client updates).
publish() { # KEYS SIGNER RELEASE LOG
  GNUPGHOME=$ROTATION BREVIO_ARCHIVE_KEYS=$1 BREVIO_SIGNING_KEY=$2 "$repository" "$work/repo" "$3" >"$4" 2>&1
}
rm -rf "$work/repo" "$work/repo1" "$work/repo2" "$work/repo3"
publish "$key_a" "$key_a" "$release" "$work/repo1.log" || { cat "$work/repo1.log"; fail "repository.sh failed"; }
grep -qx "repository: signing key: $key_a" "$work/repo1.log" || fail "repository.sh names no fingerprint: $(cat "$work/repo1.log")"
cp -a "$work/repo" "$work/repo1"

# Publications that meet: two runs on one tree, with two releases, the
# second started a moment after the first; a run that finds the tree
# locked waits, and past its limit refuses, publishing nothing; a run
# killed part way is completed by the same command run again. After each,
# the tree is whole for a client, and holds every version that a run
# which ended well published.
GNUPGHOME=$ROTATION gpg --batch --export "$key_a" "$key_b" >"$work/rotation-keys.gpg"
# Names, kinds, link targets and bytes of every file in a tree.
tree_state() { (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k 2); } # TREE
whole() { # TREE VERSION...
  /usr/bin/python3 "$here/check_tree.py" "$1" "$work/rotation-keys.gpg" "${@:2}" >"$work/whole.log" ||
    fail "$(basename "$1") is not whole for a client: $(paste -sd ' ' "$work/whole.log")"
}
# Publishes RELEASE into TREE in a session of its own, writing LOG, signed
# by the second key, which the keyring packages of both later releases hold.
publish_into() { # TREE RELEASE LOG [VAR=VALUE...]
  env GNUPGHOME="$ROTATION" BREVIO_ARCHIVE_KEYS="$key_a $key_b" BREVIO_SIGNING_KEY="$key_b" "${@:4}" \
    setsid "$repository" "$1" "$2" >"$3" 2>&1
}
refusal='^repository: .*: another publication was still running after [0-9]* s: nothing published$'
race=$work/race
for offset in 0 0.1 0.3 0.6 1 1.5; do
  rm -rf "$race"
  cp -a "$work/repo1" "$race"
  publish_into "$race" "$next_release" "$work/race-first.log" &
  first_pid=$!
  sleep "$offset"
  publish_into "$race" "$third_release" "$work/race-second.log" &
  second_pid=$!
  published=("$version")
  for run in "first:$first_pid:$next" "second:$second_pid:$third"; do
    IFS=: read -r which pid v <<<"$run"
    status=0
    wait "$pid" || status=$?
    if [ $status -eq 0 ]; then
      published+=("$v")
    else
      grep -q "$refusal" "$work/race-$which.log" ||
        { cat "$work/race-$which.log"; fail "of two publications $offset s apart, the $which ended $status"; }
    fi
  done
  whole "$race" "${published[@]}"
  say "two publications $offset s apart: the tree is whole and holds ${published[*]}"
done
# With the lock held: a run waits, saying so, and goes on once it is free;
# past its limit it refuses, and the tree stays as it was.
rm -rf "$race"
cp -a "$work/repo1" "$race"
flock "$race/.lock" sleep 2 &
holder=$!
sleep 0.5
publish_into "$race" "$next_release" "$work/race-wait.log" BREVIO_REPOSITORY_WAIT=30 ||
  { cat "$work/race-wait.log"; fail "a publication that waited for the lock failed"; }
wait "$holder"
grep -q '^repository: .*: another publication is running; waiting for it to end (up to 30 s' "$work/race-wait.log" ||
  { cat "$work/race-wait.log"; fail "a publication waited for the lock without saying so"; }
whole "$race" "$version" "$next"
flock "$race/.lock" sleep 5 &
holder=$!
sleep 0.5
before=$(tree_state "$race")
status=0
publish_into "$race" "$third_release" "$work/race-refused.log" BREVIO_REPOSITORY_WAIT=1 || status=$?
[ $status -ne 0 ] && grep -q "$refusal" "$work/race-refused.log" ||
  { cat "$work/race-refused.log"; fail "a publication that could not have the lock did not refuse in its own words"; }
[ "$(tree_state "$race")" = "$before" ] || fail "a publication refused for the lock changed the tree"
wait "$holder"
say "a publication waits for the lock, saying so; past BREVIO_REPOSITORY_WAIT it refuses, and publishes nothing"
# The lock holds to the end of a run: a publication started while another
# writes its indexes (held there, in an apt-ftparchive that waits) waits
# for that one to end, and says so.
mkdir -p "$work/slow-bin"
cat >"$work/slow-bin/apt-ftparchive" <<'SLOW'
#!/bin/sh
[ -e "$BREVIO_TEST_WRITING" ] || { : >"$BREVIO_TEST_WRITING"; sleep 4; }
exec /usr/bin/apt-ftparchive "$@"
SLOW
chmod 755 "$work/slow-bin/apt-ftparchive"
rm -rf "$race" "$work/writing"
cp -a "$work/repo1" "$race"
publish_into "$race" "$next_release" "$work/race-slow.log" PATH="$work/slow-bin:$PATH" BREVIO_TEST_WRITING="$work/writing" &
first_pid=$!
for _ in $(seq 600); do [ -e "$work/writing" ] || ! kill -0 "$first_pid" 2>/dev/null || sleep 0.1; done
[ -e "$work/writing" ] || { cat "$work/race-slow.log"; fail "the first publication never wrote its indexes"; }
publish_into "$race" "$third_release" "$work/race-after.log" BREVIO_REPOSITORY_WAIT=60 &
second_pid=$!
wait "$first_pid" || { cat "$work/race-slow.log"; fail "the publication held in its indexes failed"; }
first_ended=$(date +%s%N)
kill -0 "$second_pid" 2>/dev/null || { cat "$work/race-after.log"; fail "a publication started while another wrote its indexes ended before it: the lock was let go"; }
wait "$second_pid" || { cat "$work/race-after.log"; fail "the publication that waited failed"; }
grep -q '^repository: .*: another publication is running; waiting for it to end' "$work/race-after.log" ||
  { cat "$work/race-after.log"; fail "a publication started while another wrote its indexes did not wait for it"; }
whole "$race" "$version" "$next" "$third"
say "a publication started while another writes its indexes waits for it to end ($(( ($(date +%s%N) - first_ended) / 1000000 )) ms after it)"
# Killed (SIGKILL, the whole process group) at points through a
# publication, then run again: the second run completes it.
rm -rf "$race"
cp -a "$work/repo1" "$race"
started=$(date +%s%N)
publish_into "$race" "$next_release" "$work/race-whole.log" || { cat "$work/race-whole.log"; fail "a publication failed"; }
took=$((($(date +%s%N) - started) / 1000000))
for eighth in 1 2 3 4 5 6 7; do
  rm -rf "$race"
  cp -a "$work/repo1" "$race"
  publish_into "$race" "$next_release" "$work/race-killed.log" &
  pid=$!
  sleep "$((took * eighth / 8 / 1000)).$(printf '%03d' $((took * eighth / 8 % 1000)))"
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  publish_into "$race" "$next_release" "$work/race-again.log" ||
    { cat "$work/race-again.log"; fail "after a kill at $eighth/8 of a publication, the same command failed"; }
  whole "$race" "$version" "$next"
done
say "a publication killed at each eighth of its $took ms, then run again: the tree is whole and holds $version and $next"
rm -rf "$race"
serve "$work/repo"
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

# A README block: its indented lines after the mark, as root (sudo
# dropped), the loopback URL in place of the default one.
readme_block() { # MARK
  local block
  block=$("$top/tests/readme_marker.sh" --block "$1" "$top") || fail "no $1 block"
  block=$(sed -e 's/^sudo //' -e 's/ && sudo / \&\& /g' -e 's/ | sudo / | /g' -e "s|https://brevio.example/repo|$url|g" <<<"$block")
  ! grep -q 'sudo' <<<"$block" || fail "a sudo the test cannot drop: $block"
  printf '%s\n' "$block"
}
key_check_block=$(readme_block apt-key-check)
grep -q "$url" <<<"$key_check_block" || fail "the README's key check does not name https://brevio.example/repo"
block=$(readme_block apt-repository)
grep -q "$url" <<<"$block" || fail "the README's APT block does not name https://brevio.example/repo"
remove_block=$(readme_block apt-repository-remove)

wait "$lay_pid" || fail "mmdebstrap failed"
for suite in "${suites[@]}"; do
  rm -rf "${work:?}/$suite"
  mkdir "$work/$suite"
  tar -xzf "$work/$suite-minbase.tgz" -C "$work/$suite"
done
report_check='out=$(brevio); printf "%s\n" "$out"; case $out in *"welcome, "*"uptime"*) ;; *) echo "no report"; exit 1 ;; esac'
# What a machine holds, but for apt's and dpkg's own records, caches and logs.
machine_state='find /etc /usr /opt /var/lib -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg -o -path /etc/ld.so.cache \) -prune -o -printf "%y %m %p %l\n" | sort
find /etc /usr /opt /var/lib -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg -o -path /etc/ld.so.cache \) -prune -o -type f -print0 | sort -z | xargs -0 sha256sum'
# apt's warnings and errors in LOG... but those about another server's
# files, and the summary that follows them (a Debian mirror's passing
# trouble is none of this test's).
apt_warnings='awk '"'"'/^(W|E):/ && !/Some index files failed to download/ && (!/https?:\/\// || /127\.0\.0\.1/)'"'"''
# An update and an upgrade that end well and warn of nothing.
quiet_upgrade="apt-get update >/root/update.log 2>&1 && apt-get upgrade -y >/root/upgrade.log 2>&1 || { cat /root/update.log /root/upgrade.log; exit 1; }
cat /root/update.log /root/upgrade.log
[ -z \"\$($apt_warnings /root/update.log /root/upgrade.log)\" ] || { echo 'apt warned'; exit 1; }"
version_is() { printf '[ "$(dpkg-query -W -f "\\${Version}" %s)" = %s ] || { echo "%s is not at %s"; exit 1; }\n' "$1" "$2" "$1" "$2"; } # PACKAGE VERSION
keyring_version() { # REPO
  local f v newest=""
  for f in "$1"/deb/pool/main/b/brevio-archive-keyring/*.deb; do
    v=$(dpkg-deb -f "$f" Version)
    if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
  done
  echo "$newest"
}
keyring_of() { echo "$work/$1/usr/share/keyrings/brevio-archive-keyring.gpg"; } # SUITE

# The README's key check and APT block, on the first publication, where
# curl and gpg are there already: the machine's state before it is what
# purging leaves. The check must show the first key's fingerprint.
for suite in "${suites[@]}"; do
  root=$work/$suite
  echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  in_root "$root" "apt-get update && apt-get install -y curl ca-certificates gpg
{ $machine_state; } >/root/state.before
ls /etc/apt/trusted.gpg.d >/root/trusted.before
$key_check_block
$block
$report_check
$(version_is brevio "$version")
$(version_is brevio-archive-keyring "$(keyring_version "$work/repo1")")
grep -qx 'Signed-By: /usr/share/keyrings/brevio-archive-keyring.gpg' /etc/apt/sources.list.d/brevio.sources
grep -q '^brevio-archive-keyring:' <<<\"\$(dpkg -S /usr/share/keyrings/brevio-archive-keyring.gpg)\"
[ ! -e /etc/apt/trusted.gpg ] && [ \"\$(ls /etc/apt/trusted.gpg.d)\" = \"\$(cat /root/trusted.before)\" ]" \
    >"$work/$suite-install.log" 2>&1 || { cat "$work/$suite-install.log"; fail "the README's APT block failed on $suite"; }
  grep -qx " *$key_a" "$work/$suite-install.log" || { cat "$work/$suite-install.log"; fail "$suite: the README's key check showed no fingerprint $key_a"; }
  [ "$(fingerprints "$(keyring_of "$suite")")" = "$key_a" ] || fail "$suite: the keyring does not hold the first key alone"
  say "$suite: the README's key check showed the first key's fingerprint, and its APT block installed brevio $version and brevio-archive-keyring"
done

# The second publication: the second key joins the first, which still signs.
publish "$key_a $key_b" "$key_a" "$next_release" "$work/repo2.log" || { cat "$work/repo2.log"; fail "repository.sh could not add $next"; }
cp -a "$work/repo" "$work/repo2"
for v in "$version" "$next"; do
  [ -f "$work/repo2/deb/pool/main/b/brevio/brevio_${v}_amd64.deb" ] || fail "the second publication lacks the $v .deb"
  [ -f "$work/repo2/rpm/x86_64/brevio-$v-1.x86_64.rpm" ] || fail "the second publication lacks the $v .rpm"
done
dpkg --compare-versions "$(keyring_version "$work/repo2")" gt "$(keyring_version "$work/repo1")" ||
  fail "the keyring package's version did not rise with the second key"
for suite in "${suites[@]}"; do
  in_root "$work/$suite" "$quiet_upgrade
$(version_is brevio "$next")
$(version_is brevio-archive-keyring "$(keyring_version "$work/repo2")")
$report_check" >"$work/$suite-upgrade.log" 2>&1 || { cat "$work/$suite-upgrade.log"; fail "the upgrade to $next failed on $suite"; }
  [ "$(fingerprints "$(keyring_of "$suite")")" = "$(printf '%s\n' "$key_a" "$key_b" | sort)" ] ||
    fail "$suite: the keyring does not hold both keys after the second publication"
  say "$suite: apt-get update && apt-get upgrade brought brevio $next and both keys, with no warning"
done

# Every architecture's index lists that architecture's packages alone
# (and those for all): apt filters by the field, a mirror or a proxy does
# not.
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  index=$work/repo2/deb/dists/stable/main/binary-$debarch/Packages
  listed=$(awk '$1 == "Architecture:" && $2 != "all" { print $2 }' "$index" | sort -u)
  [ "$listed" = "$debarch" ] || fail "binary-$debarch/Packages lists packages for: $(paste -sd ' ' <<<"$listed")"
  for v in "$version" "$next"; do
    grep -qx "Filename: pool/main/b/brevio/brevio_${v}_$debarch.deb" "$index" || fail "binary-$debarch/Packages lacks brevio $v"
  done
  grep -q "^Filename: pool/main/b/brevio-archive-keyring/brevio-archive-keyring_.*_all.deb$" "$index" ||
    fail "binary-$debarch/Packages lacks brevio-archive-keyring"
done
# Mirror tools and proxies take the architectures from Release (apt itself
# fetches every index that Release sums): it names each index's.
release_file=$work/repo2/deb/dists/stable/Release
named=$(sed -n 's/^Architectures: //p' "$release_file" | tr ' ' '\n' | sort)
indexed=$(grep -o 'main/binary-[a-z0-9]*/Packages$' "$release_file" | sed 's|main/binary-||; s|/Packages||' | sort -u)
[ -n "$indexed" ] && [ "$named" = "$indexed" ] ||
  fail "Release names the architectures $(paste -sd ' ' <<<"$named"), its indexes are for $(paste -sd ' ' <<<"$indexed")"
say "each binary-<arch>/Packages lists that architecture's packages alone, and Release names all $(wc -l <<<"$indexed")"

# The keyring packages as Debian and Fedora check theirs.
tags=$(lintian --pedantic --display-info "$work/repo2"/deb/pool/main/b/brevio-archive-keyring/*.deb 2>/dev/null) || fail "lintian failed: $tags"
[ -z "$tags" ] || fail "lintian on brevio-archive-keyring: $tags"
rpmlint_home=$work/rpmlint
rm -rf "$rpmlint_home"
mkdir -p "$rpmlint_home"
echo "%_dbpath $rpmlint_home/rpmdb" >"$rpmlint_home/.rpmmacros"
HOME=$rpmlint_home rpm --initdb 2>/dev/null
for k in "$key_a" "$key_b"; do
  GNUPGHOME=$ROTATION gpg --batch --armor --export "$k" >"$rpmlint_home/$k.asc"
  HOME=$rpmlint_home rpm --import "$rpmlint_home/$k.asc" 2>/dev/null
done
for f in "$work/repo2"/rpm/x86_64/brevio-release-*.noarch.rpm; do
  lint=$(HOME=$rpmlint_home rpmlint --config "$top/packaging/rpm/rpmlint.toml" "$f" 2>&1) || fail "rpmlint: $lint"
  grep -q ' 0 errors, 0 warnings' <<<"$lint" || fail "rpmlint on $(basename "$f"): $lint"
done
say "lintian --pedantic: brevio-archive-keyring, no tag; rpmlint: brevio-release, no error or warning"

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
  write_sums "$out"
  gpg --batch --yes --local-user "$key!" --armor --detach-sign --output "$out/SHA256SUMS.asc" "$out/SHA256SUMS"
}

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
  refused "$what" "$expected" "$work/$tree" env GNUPGHOME="$ROTATION" "$repository" "$work/$tree" "$work/$folder"
done <<CASES
a release that does not match its sums|brevio_${version}_arm64.deb: FAILED|refused|changed-release
another brevio_${version}_amd64.deb, summed and signed|already holds another brevio_${version}_amd64.deb|served|other-deb-release
another brevio-$version-1.x86_64.rpm, summed and signed|already holds another brevio-$version-1.x86_64.rpm|served|other-rpm-release
CASES

# The keys: each case names the keys users trust, the one that signs, and
# what the command must say; none publishes anything.
ed_key=$(new_key "$OTHERS" edwards ed25519 never)
short_key=$(new_key "$OTHERS" short rsa1024 never)
expired_key=$(new_key "$OTHERS" expired rsa2048 1y --faked-system-time 20200101T000000)
soon_key=$(new_key "$OTHERS" soon rsa2048 30d)
expiry_day() { date -u -d "@$(GNUPGHOME=$OTHERS gpg --batch --with-colons --list-keys "$1" | awk -F: '$1 == "pub" { print $7; exit }')" +%F; } # KEY
expired=$(expiry_day "$expired_key")
# Revoked with the certificate that gpg made with the key.
revoked_key=$(new_key "$OTHERS" revoked rsa2048 never)
sed 's/^:-----BEGIN/-----BEGIN/' "$OTHERS/openpgp-revocs.d/$revoked_key.rev" | GNUPGHOME=$OTHERS gpg --batch --import 2>/dev/null
absent_key=0123456789ABCDEF0123456789ABCDEF01234567
while IFS='|' read -r what keys signer expected; do
  refused "$what" "$expected" "$work/served" env GNUPGHOME="$OTHERS" BREVIO_ARCHIVE_KEYS="$keys" BREVIO_SIGNING_KEY="$signer" \
    "$repository" "$work/served" "$release"
done <<CASES
to work without a key|$key_a||never unsigned
an archive key named by less than its fingerprint|$key_a ${soon_key: -16}|$key_a|is not a key's whole fingerprint
an archive key not in the keyring|$key_a $absent_key|$key_a|key $absent_key is not in the keyring
an archive key that is not RSA|$key_a $ed_key|$key_a|key $ed_key is not RSA
an archive key of 1024 bits|$key_a $short_key|$key_a|key $short_key is RSA of 1024 bits
an expired archive key|$key_a $expired_key|$key_a|key $expired_key expired on $expired
a revoked archive key|$key_a $revoked_key|$key_a|key $revoked_key is revoked
a signing key that is not RSA|$ed_key|$ed_key|key $ed_key is not RSA
an expired signing key|$expired_key $key_a|$expired_key|key $expired_key expired on $expired
a signing key that is no archive key|$soon_key|$key_a|BREVIO_SIGNING_KEY $key_a is not one of BREVIO_ARCHIVE_KEYS
a signing key that the newest keyring package lacks|$key_a $soon_key|$soon_key|brevio-archive-keyring_${next}_all.deb holds .*, not the signing key $soon_key: users who upgrade to it would refuse what it signs
CASES
# A signing key that expires within 90 days still signs, with a warning
# that names the day, where no keyring package holds other keys: a tree
# of a release without them.
keyless=$work/keyless-release
rm -rf "$work/soon" "$keyless"
cp -a "$release" "$keyless"
rm "$keyless"/brevio-archive-keyring_*.deb "$keyless"/brevio-release-*.rpm
write_sums "$keyless"
GNUPGHOME=$ROTATION gpg --batch --yes --local-user "$key_a!" --armor --detach-sign --output "$keyless/SHA256SUMS.asc" "$keyless/SHA256SUMS"
out=$(GNUPGHOME=$OTHERS BREVIO_ARCHIVE_KEYS="$key_a $soon_key" BREVIO_SIGNING_KEY=$soon_key "$repository" "$work/soon" "$keyless" 2>&1) ||
  fail "repository.sh refused a signing key that expires in 30 days: $out"
soon=$(expiry_day "$soon_key")
grep -q "warning: the signing key $soon_key expires on $soon" <<<"$out" || fail "no warning of the key's expiry on $soon: $out"
say "repository.sh signs with a key that expires within 90 days, warning of $soon"

# A release made without the key: no SHA256SUMS.asc, no signature on any
# .rpm. The repository serves every .rpm signed all the same.
unsigned=$work/unsigned-release
rm -rf "$unsigned" "$work/repo-unsigned"
cp -a "$release" "$unsigned"
rm "$unsigned"/*.asc
rpmsign --delsign "$unsigned"/*.rpm >/dev/null 2>&1
write_sums "$unsigned"
rm -rf "$work"/rpmdb-*
# rpm -K with the one key KEYFILE holds.
rpm_signed_by() { # KEYFILE RPM
  local db
  db=$work/rpmdb-$(basename "$1")
  [ -d "$db" ] || { rpm --dbpath "$db" --initdb && rpm --dbpath "$db" --import "$1"; }
  grep -q 'digests signatures OK$' <<<"$(rpm --dbpath "$db" -K "$2" 2>&1)"
}
gpg --batch --armor --export "$key_a" >"$work/key-a.asc"
GNUPGHOME=$ROTATION gpg --batch --armor --export "$key_b" >"$work/key-b.asc"
for f in "$unsigned"/*.rpm; do ! rpm_signed_by "$work/key-a.asc" "$f" || fail "$(basename "$f") is still signed"; done
GNUPGHOME=$ROTATION "$repository" "$work/repo-unsigned" "$unsigned" >"$work/repo-unsigned.log" 2>&1 ||
  { cat "$work/repo-unsigned.log"; fail "repository.sh refused an unsigned release"; }
served=0
while IFS= read -r f; do
  rpm_signed_by "$work/key-a.asc" "$f" || fail "the repository serves ${f#"$work/"} unsigned: $(rpm -K "$f" 2>&1)"
  served=$((served + 1))
done < <(find "$work/repo-unsigned/rpm" -type f -name 'brevio-[0-9]*.rpm')
[ "$served" -eq "${#release_targets[@]}" ] || fail "the repository of the unsigned release serves $served .rpm files"
say "an unsigned release: all $served .rpm files served signed by $key_a (rpm -K with that key alone)"

# Tampering, on the Debian 12 root, which trusts both keys now: apt must
# refuse, and dpkg's state and the installed brevio stay.
root=$work/bookworm
# The repository's lists and the package cache go first: apt would
# otherwise take what it fetched before the tampering.
tampered() { # COPY WHAT EXPECTED
  local name=$2 expected=$3 out
  serve "$work/tamper-$1"
  out=$(in_root "$root" "rm -f /var/lib/apt/lists/127.0.0.1[:_]*
apt-get clean
before=\$(sha256sum /var/lib/dpkg/status /usr/bin/brevio)
status=0
apt-get update || status=\$?
[ \$status -ne 0 ] || apt-get install --reinstall -y brevio || status=\$?
[ \$status -ne 0 ] || { echo 'TAKEN'; exit 1; }
[ \"\$(sha256sum /var/lib/dpkg/status /usr/bin/brevio)\" = \"\$before\" ] || { echo 'CHANGED'; exit 1; }" 2>&1) ||
    { printf '%s\n' "$out"; fail "apt took or changed something with $name"; }
  grep -Eq "$expected" <<<"$out" || { printf '%s\n' "$out"; fail "apt refused $name, but not for '$expected'"; }
  say "bookworm: apt refuses $name, and nothing is installed or changed"
}
# Signs a copy's Release anew, InRelease and Release.gpg, with KEY of KEYRING.
sign_indexes() { # DISTS KEYRING KEY
  GNUPGHOME=$2 gpg --batch --yes -u "$3!" --clearsign -o "$1/InRelease" "$1/Release"
  GNUPGHOME=$2 gpg --batch --yes -u "$3!" -abs -o "$1/Release.gpg" "$1/Release"
}
fresh_copy() { rm -rf "$work/tamper-$1"; cp -a "$work/${2:-repo2}" "$work/tamper-$1"; echo "$work/tamper-$1"; } # NAME [FROM]

t=$(fresh_copy packages)/deb/dists/stable/main/binary-amd64
for f in Packages Packages.gz Packages.xz; do rm -f "$t/$f"; done
sed 's/^Description: one-screen.*/Description: one-screen greeting, and more/' "$work/repo2/deb/dists/stable/main/binary-amd64/Packages" >"$t/Packages"
gzip -9n -c "$t/Packages" >"$t/Packages.gz"
xz -c "$t/Packages" >"$t/Packages.xz"
# By hash too, under the names that Release gives.
for f in Packages Packages.gz Packages.xz; do
  for sum in SHA256 SHA512; do
    [ -d "$t/by-hash/$sum" ] || continue
    h=$(awk -v name="main/binary-amd64/$f" -v sum="$sum:" '$1 ~ /:$/ { in_sum = ($1 == sum); next } in_sum && $3 == name { print $1 }' "$work/repo2/deb/dists/stable/Release")
    rm -f "$t/by-hash/$sum/$h"
    cp "$t/$f" "$t/by-hash/$sum/$h"
  done
done
tampered packages "a Packages index changed after signing" "Hash Sum mismatch|unexpected size"

t=$(fresh_copy other-key)/deb/dists/stable
impostor=$(new_key "$OTHERS" impostor rsa3072 never)
sign_indexes "$t" "$OTHERS" "$impostor"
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
for a in ${foreign[*]}; do dpkg --remove-architecture \$a; done
rm -f /var/lib/apt/lists/127.0.0.1[:_]*" >"$work/foreign.log" 2>&1 ||
  { cat "$work/foreign.log"; fail "apt on amd64 with ${foreign[*]} added could not get brevio $next for each"; }
say "bookworm with ${foreign[*]} added: apt gets brevio $next for each, as its index says"

# The third publication lands while the Debian 12 root updates: the server
# answers its request for InRelease with the second publication's, and runs
# the publication before it answers anything else. apt fetches what that
# InRelease names, by hash, from the tree that has moved on.
serve "$work/repo"
cat >"$work/hook" <<HOOK
GNUPGHOME='$ROTATION' BREVIO_ARCHIVE_KEYS='$key_b' BREVIO_SIGNING_KEY='$key_b' BREVIO_REPO_URL='$url' \\
  '$repository' '$work/repo' '$third_release' >'$work/repo3.log' 2>&1
HOOK
# The server holds its answer to InRelease while the publication runs,
# which on a loaded machine takes longer than apt waits for an answer: apt
# would ask again, and read the third's. It waits as long as that takes.
in_root "$root" "apt-get -o Acquire::http::Timeout=1200 update >/root/crossing.log 2>&1 || { cat /root/crossing.log; exit 1; }
cat /root/crossing.log
[ -z \"\$($apt_warnings /root/crossing.log)\" ] || { echo 'apt warned'; exit 1; }" >"$work/crossing.log" 2>&1 ||
  { cat "$work/crossing.log" "$work/repo3.log" 2>/dev/null; fail "an update across a publication failed"; }
[ ! -e "$work/hook" ] && [ -f "$work/hook.running" ] || fail "the third publication did not run during the update"
grep -q '^repository: done' "$work/repo3.log" || { cat "$work/repo3.log"; fail "the third publication failed"; }
cmp -s "$work/repo/deb/dists/stable/InRelease" "$work/repo2/deb/dists/stable/InRelease" &&
  fail "the third publication left InRelease as it was"
cmp -s "$root/var/lib/apt/lists/127.0.0.1:${port}_repo_deb_dists_stable_InRelease" "$work/repo2/deb/dists/stable/InRelease" ||
  fail "apt did not read the second publication's InRelease"
say "bookworm: an update that read the second publication's InRelease and fetched after the third was published succeeded"
cp -a "$work/repo" "$work/repo3"
[ -n "$(stat -c %Y "$work/repo3/deb/dists/stable/InRelease")" ] &&
  [ "$(stat -c %Y "$work/repo3/deb/dists/stable/InRelease")" -gt "$(stat -c %Y "$work/repo2/deb/dists/stable/InRelease")" ] ||
  fail "the third InRelease is not newer, to the second, than the second's"

# Every publication kept: what the first and second InRelease and
# repomd.xml name is still there, by hash for apt.
for n in 1 2; do
  while read -r sum name; do
    [ -f "$work/repo/deb/dists/stable/${name%/*}/by-hash/SHA256/$sum" ] ||
      fail "publication $n's $name is no longer reachable by hash"
  done < <(awk '$1 ~ /:$/ { in_sum = ($1 == "SHA256:"); next } in_sum && NF == 3 { print $1, $3 }' "$work/repo$n/deb/dists/stable/Release")
  for row in "${release_targets[@]}"; do
    read -r _ _ rpmarch _ <<<"$row"
    while read -r name; do
      [ -f "$work/repo/rpm/$rpmarch/$name" ] || fail "publication $n's rpm/$rpmarch/$name is gone"
    done < <(sed -n 's|.*href="\(repodata/[^"]*\)".*|\1|p' "$work/repo$n/rpm/$rpmarch/repodata/repomd.xml")
  done
done
say "the indexes of the first and second publications are all still served, by hash for apt"

# Then every root goes through the third publication, signed by the second
# key alone, with update and upgrade only; afterwards it trusts that key
# alone and refuses indexes signed by the first.
t=$(fresh_copy first-key repo3)/deb/dists/stable
sign_indexes "$t" "$ROTATION" "$key_a"
for suite in "${suites[@]}"; do
  serve "$work/repo"
  in_root "$work/$suite" "$quiet_upgrade
$(version_is brevio "$third")
$(version_is brevio-archive-keyring "$(keyring_version "$work/repo3")")
$report_check" >"$work/$suite-rotation.log" 2>&1 || { cat "$work/$suite-rotation.log"; fail "the upgrade to $third failed on $suite"; }
  [ "$(fingerprints "$(keyring_of "$suite")")" = "$key_b" ] || fail "$suite: the keyring does not hold the second key alone"
  serve "$work/tamper-first-key"
  out=$(in_root "$work/$suite" "rm -f /var/lib/apt/lists/127.0.0.1[:_]*
apt-get update" 2>&1) && { printf '%s\n' "$out"; fail "$suite: apt took indexes signed by the retired key"; }
  # (gpgv's words on Debian 11 and 12, sqv's on 13.)
  grep -Eq "NO_PUBKEY ${key_a: -16}|Missing key $key_a" <<<"$out" || { printf '%s\n' "$out"; fail "$suite: apt refused the retired key's indexes, but not for its key"; }
  say "$suite: apt-get update && apt-get upgrade brought brevio $third and the second key alone, with no warning; indexes signed by the first key are refused"
done

# Purging both packages, then what the README says to remove by hand,
# leaves the machine as it was before the README's block.
for suite in "${suites[@]}"; do
  serve "$work/repo"
  in_root "$work/$suite" "apt-get update >/dev/null
$remove_block
{ $machine_state; } >/root/state.after
diff /root/state.before /root/state.after" >"$work/$suite-purge.log" 2>&1 ||
    { cat "$work/$suite-purge.log"; fail "$suite: the machine is not as it was before the README's block"; }
  say "$suite: the README's removal leaves the machine as it was before its block"
done

# RPM: dnf, rpm and zypper on this machine, in empty roots, with the files
# of the newest brevio-release in /etc (in a namespace of their own):
# brevio.repo as it is and the key file it names.
serve "$work/repo"
dnf_dir=$short/dnf
rm -rf "$dnf_dir"
mkdir -p "$dnf_dir/repos.d" "$dnf_dir/root" "$dnf_dir/release"
release_rpm=$work/repo/rpm/x86_64/brevio-release-$(keyring_version "$work/repo")-1.noarch.rpm
rpm2cpio "$release_rpm" >"$dnf_dir/release.cpio"
(cd "$dnf_dir/release" && cpio -idm --quiet <"$dnf_dir/release.cpio")
curl -fsS -o "$dnf_dir/repos.d/brevio.repo" "$url/brevio.repo"
curl -fsS -o "$dnf_dir/RPM-GPG-KEY-brevio" "$url/RPM-GPG-KEY-brevio"
# (The newest, the third's, names the URL of the move.)
mkdir "$dnf_dir/before-move"
rpm2cpio "$work/repo/rpm/x86_64/brevio-release-$next-1.noarch.rpm" >"$dnf_dir/before-move.cpio"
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
while IFS= read -r f; do
  rpm_signed_by "$work/key-b.asc" "$f" || fail "${f#"$work/"} is not signed by the second key"
done < <(find "$work/repo/rpm" -type f -name '*.rpm')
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
serve "$work/repo"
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
serve "$work/repo"

# Metadata that dnf and zypper must refuse: a repomd.xml changed after
# signing, and one without its signature.
t=$(fresh_copy repomd repo3)/rpm/x86_64/repodata
sed -i 's|<revision>\([0-9]*\)</revision>|<revision>1\1</revision>|' "$t/repomd.xml"
cmp -s "$t/repomd.xml" "$work/repo3/rpm/x86_64/repodata/repomd.xml" && fail "repomd.xml was not changed"
t=$(fresh_copy no-asc repo3)/rpm/x86_64/repodata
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
rm -rf "$zroot"
mkdir -p "$zroot"
zyp() { with_release_files zypper --root "$zroot" --non-interactive --gpg-auto-import-keys "$@"; }
serve "$work/repo"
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
rm -rf "$zmove"
mkdir -p "$zmove/etc/zypp/repos.d"
serve "$work/repo"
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
serve "$work/repo"
# The kept package files of a release that names them: published under
# buildroot/, each checked, and refused when one is missing or changed
# or when the tree holds another file of a name; then a rebuild takes
# them from there over HTTP, and matches.
kept_dir=$(dirname "$kept_release")/buildroot-packages
kept_list=$(echo "$kept_release"/brevio-*.buildroot)
rm -rf "$work/kept-tree"
cp -a "$work/repo1" "$work/kept-tree"
# The tree serves this version from the release without kept files, whose
# SHA256SUMS is another: what a check of a served version reads is never
# replaced. Without it, the release with its kept files is published.
refused "another SHA256SUMS for a version the tree serves" "already holds another releases/$version/SHA256SUMS" "$work/kept-tree" \
  env GNUPGHOME="$ROTATION" BREVIO_ARCHIVE_KEYS="$key_a $key_b" BREVIO_SIGNING_KEY="$key_a" "$repository" "$work/kept-tree" "$kept_release"
rm -rf "$work/kept-tree/releases"
publish_into "$work/kept-tree" "$kept_release" "$work/kept.log" BREVIO_SIGNING_KEY="$key_a" ||
  { cat "$work/kept.log"; fail "repository.sh could not publish a release with its kept files"; }
[ "$(find "$work/kept-tree/buildroot" -type f | wc -l)" -eq "$(wc -l <"$kept_list")" ] &&
  (cd "$work/kept-tree/buildroot" && awk '{ print $1 "  " $3 }' "$kept_list" | sha256sum --quiet --strict -c) ||
  fail "buildroot/ does not hold the files that $(basename "$kept_list") names, and only those"
whole "$work/kept-tree" "$version"
say "repository.sh: buildroot/ holds the $(wc -l <"$kept_list") files that $(basename "$kept_list") names, with their sums"
first_kept=$(awk '$3 ~ /\.deb$/ { print $3; exit }' "$kept_list")
rm -rf "$work/kept-missing" "$work/kept-changed" "$work/kept-other"
cp -al "$kept_dir" "$work/kept-missing"
rm "$work/kept-missing/$first_kept"
cp -al "$kept_dir" "$work/kept-changed"
cp --remove-destination "$kept_dir/$first_kept" "$work/kept-changed/$first_kept"
printf 'x' >>"$work/kept-changed/$first_kept"
cp -a "$work/repo1" "$work/kept-other"
mkdir "$work/kept-other/buildroot"
echo "another file" >"$work/kept-other/buildroot/$first_kept"
# The release's signer, pinned by the rebuild below; with that key (the
# caller's), kept files whose sums were written anew for a changed .deb.
kept_signer=$(GNUPGHOME=$ROTATION gpg --batch --status-fd 1 --verify "$kept_release/SHA256SUMS.asc" "$kept_release/SHA256SUMS" 2>/dev/null |
  awk '$2 == "VALIDSIG" { print $NF; exit }')
[ -n "$kept_signer" ] || fail "the release's SHA256SUMS.asc does not check"
echo "$kept_signer" >"$work/maintainers.txt"
forged=$("$top/packaging/release/rebuilders/forge_kept.sh" "$kept_dir" "$kept_release" "$kept_signer" \
  "$work/kept-forged" "$work/plain/forged/$(basename "$kept_release")") || fail "forge_kept.sh failed"
read -r _ forged_index <<<"$forged"
while IFS='|' read -r what expected tree kept of; do
  refused "$what" "$expected" "$work/$tree" env GNUPGHOME="$ROTATION" BREVIO_BUILDROOT_PACKAGES="$kept" \
    "$repository" "$work/$tree" "${of:-$kept_release}"
done <<CASES
a release whose kept file is missing|the kept file $first_kept is not in $work/kept-missing|repo1|$work/kept-missing
a release whose kept file was changed|$work/kept-changed/$first_kept is not the file that $(basename "$kept_list") names|repo1|$work/kept-changed
another kept file of a name already published|already holds another buildroot/$first_kept|kept-other|$kept_dir
kept files whose sums were written anew for a changed .deb, signed again|$forged_index: .*InRelease, as Debian signed it, names no main/binary-amd64/Packages .*: its kept files are not Debian's own|repo1|$work/kept-forged|$work/plain/forged/$(basename "$kept_release")
CASES
rm -rf "$work/kept-missing" "$work/kept-changed" "$work/kept-forged" "$work/plain/forged"
serve "$work/kept-tree"
# Every file fetched: none from an earlier rebuild's downloads.
rm -rf "$top/build-roots/rebuild/buildroot-packages"
GNUPGHOME=$ROTATION "$top/packaging/release/rebuilders/rebuild.sh" --maintainers "$work/maintainers.txt" --packages "$url/buildroot" "$kept_release" >"$work/kept-rebuild.log" 2>&1 ||
  { cat "$work/kept-rebuild.log"; fail "the rebuild from $url/buildroot failed"; }
grep -q "^rebuild: kept files: $(wc -l <"$kept_list") fetched from $url/buildroot" "$work/kept-rebuild.log" &&
  grep -q '^rebuild: build root: \(laid\|reused\) .*, from the kept files$' "$work/kept-rebuild.log" &&
  grep -q "^rebuild: brevio-$version matches its rebuild" "$work/kept-rebuild.log" ||
  { cat "$work/kept-rebuild.log"; fail "the rebuild did not lay its roots from $url/buildroot and match"; }
say "rebuild.sh --packages $url/buildroot: the roots laid from the published kept files, and the release matches"

say "all good"
