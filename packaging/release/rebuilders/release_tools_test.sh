#!/usr/bin/env bash
# The release tools where they must refuse or keep apart, as a maintainer or
# a rebuilder meets them:
#   - compare_releases.sh given a folder that is not there says so in a
#     usage line;
#   - compare_releases.sh finds a release whose SHA256SUMS leaves files
#     out unlike its rebuild, which lists them;
#   - rebuild.sh refuses, before it lays anything and saying which, a
#     SHA256SUMS.asc by a key the caller never imported, a SHA256SUMS
#     changed under its old signature, and a release signed by a key in
#     the caller's keyring that is not one of the maintainers' keys
#     pinned, by fingerprint or by keyring, and one whose source package
#     tells uscan and makepkg to trust another key than its signer's;
#   - lay_root lays a root again when its package list changes, and reuses
#     it while the list stays; it keeps the files it laid the root from,
#     and lays the same root from them alone, with no network;
#     it refuses another file under a kept name;
#   - check_kept.sh names a kept .deb, Packages index or InRelease that is
#     not as Debian signed it: a byte flipped in place, a changed index
#     whose sum is appended after its InRelease's signature, another
#     suite's or another day's InRelease under a name;
#   - rebuild.sh --packages names a kept file that is missing or changed
#     (at its own size too), a .buildroot that SHA256SUMS does not list,
#     and kept files whose sums the maintainers wrote anew for a changed
#     .deb, SHA256SUMS signed again: it lays nothing and signs nothing;
#   - the build root reaches nothing: a server on the machine's 127.0.0.1
#     does not answer inside, where there is no network interface but the
#     root's own loopback, and none of the caller's environment comes in.
#
#   release_tools_test.sh RELEASE
#
# RELEASE is a release folder signed by a key in the caller's keyring;
# release.sh's build root and sysroot in build-release/ are used as they are.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "release tools test: failed: $BASH_COMMAND (line $LINENO)"' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
release=$(cd "$1" && pwd)
. "$here/../shared/targets.sh"
. "$here/../shared/signing_key.sh"
. "$here/../shared/build_root.sh"
. "$here/../shared/release_files.sh"
. "$top/packaging/debian_mirror.sh"
. "$top/packaging/gpg_agents.sh"
export LC_ALL=C
say() { echo "release tools test: $*"; }
fail() { echo "release tools test: $*" >&2; exit 1; }
# Short, whatever the checkout's path: gpg-agent's socket names have a
# limit of 107 bytes.
tmp=$(mktemp -d /tmp/brevio-tools.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  stop_gpg_agents "$tmp"
  rm -rf "$tmp"
}
trap cleanup EXIT

# Runs COMMAND..., expecting it to fail and to print EXPECTED (grep -E).
refuses() { # WHAT EXPECTED COMMAND...
  local what=$1 expected=$2 out status=0
  shift 2
  out=$("$@" 2>&1) || status=$?
  [ $status -ne 0 ] || { printf '%s\n' "$out"; fail "$what: it passed"; }
  grep -Eq -- "$expected" <<<"$out" || { printf '%s\n' "$out"; fail "$what: it failed without saying '$expected'"; }
  printf '%s\n' "$out"
}

# compare_releases.sh with a folder that is not there.
for args in "$release|$tmp/no-such-release" "$tmp/no-such-release|$release"; do
  out=$(refuses "compare_releases.sh ${args//|/ }" "^usage: compare_releases.sh .*: no release folder $tmp/no-such-release\$" \
    "$here/../shared/compare_releases.sh" "${args%|*}" "${args#*|}")
  ! grep -q 'line [0-9]*:' <<<"$out" || fail "compare_releases.sh let bash speak: $out"
done
say "compare_releases.sh: a folder that is not there is named in a usage line, either side"
# A release whose sums leave the .rpm files out, against the release that
# names them all, as a rebuild's does.
cp -a "$release" "$tmp/no-rpm-sums"
grep -v '\.rpm$' "$release/SHA256SUMS" >"$tmp/no-rpm-sums/SHA256SUMS"
out=$(refuses "compare_releases.sh on sums without the .rpm files" '^different: SHA256SUMS$' \
  "$here/../shared/compare_releases.sh" "$tmp/no-rpm-sums" "$release")
rm -rf "$tmp/no-rpm-sums"
say "compare_releases.sh: a SHA256SUMS that leaves the .rpm files out is not its rebuild's"

# rebuild.sh on releases whose signature is not good: it must stop at once.
# The roots it would lay are where it lays them.
mkdir -m 0700 "$tmp/gnupg"
GNUPGHOME=$tmp/gnupg gpg --batch --passphrase '' --quick-gen-key "stranger <stranger@brevio.example>" rsa3072 sign never 2>/dev/null
stranger=$(GNUPGHOME=$tmp/gnupg fingerprint_of "<stranger@brevio.example>")
cp -a "$release" "$tmp/stranger"
GNUPGHOME=$tmp/gnupg gpg --batch --yes --local-user "$stranger!" --armor --detach-sign \
  -o "$tmp/stranger/SHA256SUMS.asc" "$tmp/stranger/SHA256SUMS"
cp -a "$release" "$tmp/changed"
deb=$(cd "$tmp/changed" && echo brevio_*_amd64.deb)
printf 'x' >>"$tmp/changed/$deb"
write_sums "$tmp/changed"
# The maintainers' key pinned by its fingerprint and by a keyring; a user
# who imported a rebuilder's key (the stranger's) beside it.
maintainer=$(release_signer "$release") || fail "the release's signature does not check"
echo "$maintainer  # the maintainers" >"$tmp/maintainers.txt"
gpg --batch --export "$maintainer" >"$tmp/maintainers.gpg"
mkdir -m 0700 "$tmp/user"
GNUPGHOME=$tmp/user gpg --batch --quiet --import "$tmp/maintainers.gpg" 2>/dev/null
GNUPGHOME=$tmp/gnupg gpg --batch --export "$stranger" | GNUPGHOME=$tmp/user gpg --batch --quiet --import 2>/dev/null
# The repository's evidence folder (the sums, their signature and the
# .buildinfo) taken for the release folder.
mkdir "$tmp/evidence"
cp "$release/SHA256SUMS" "$release/SHA256SUMS.asc" "$release"/brevio-*.buildinfo "$tmp/evidence/"
rebuild_root=$top/build-roots/rebuild
before=$(ls -la --time-style=+%s.%N "$rebuild_root" 2>/dev/null || true)
while IFS='|' read -r what folder keyring pins expected; do
  home=$GNUPGHOME
  [ "$keyring" = caller ] || home=$tmp/$keyring
  out=$(GNUPGHOME=$home refuses "rebuild.sh on $what" "$expected" "$here/rebuild.sh" --maintainers "$tmp/$pins" "$tmp/$folder")
  ! grep -q '^rebuild: \(build root\|sysroot\):' <<<"$out" || fail "rebuild.sh went on to lay a root for $what"
  say "rebuild.sh: refuses $what before it lays anything: ${out##*rebuild: }"
done <<CASES
a release signed by a key not in the keyring|stranger|caller|maintainers.txt|signed by key ${stranger: -16}, which is not in your keyring
a SHA256SUMS changed under its signature|changed|caller|maintainers.txt|a bad signature by .*: SHA256SUMS was changed after it was signed
a release signed by a rebuilder's key the user imported|stranger|user|maintainers.txt|signed by key $stranger, which is not one of the maintainers' keys that $tmp/maintainers.txt pins
the same, the maintainers pinned by their keyring|stranger|user|maintainers.gpg|signed by key ${stranger: -16}, which is not in the maintainers' keyring $tmp/maintainers.gpg
the repository's evidence folder for the release folder|evidence|caller|maintainers.txt|lacks [0-9]* of the [0-9]* files that SHA256SUMS lists .*give the whole release folder, from the maintainers' site's releases/[0-9.]*/ .*not the repository's evidence folder
CASES
# A release whose source package tells uscan and makepkg to trust another
# key than its signer's, signed again by the maintainers: the rebuild could
# not match it, and refuses before anything is laid.
cp -a "$release" "$tmp/keyless"
mkdir "$tmp/keyless-debian"
debian_tar=$(cd "$tmp/keyless" && echo brevio_*.debian.tar.xz)
tar -xJf "$tmp/keyless/$debian_tar" -C "$tmp/keyless-debian"
GNUPGHOME=$tmp/gnupg gpg --batch --armor --export "$stranger" >"$tmp/keyless-debian/debian/upstream/signing-key.asc"
tar -cJf "$tmp/keyless/$debian_tar" -C "$tmp/keyless-debian" debian
write_sums "$tmp/keyless"
gpg --batch --yes --local-user "$maintainer!" --armor --detach-sign -o "$tmp/keyless/SHA256SUMS.asc" "$tmp/keyless/SHA256SUMS"
out=$(refuses "rebuild.sh on a release whose key file lacks its signer" \
  "debian/upstream/signing-key.asc does not hold $maintainer, which signed the release: it holds $stranger" \
  "$here/rebuild.sh" --maintainers "$tmp/maintainers.txt" "$tmp/keyless")
! grep -q '^rebuild: \(build root\|sysroot\):' <<<"$out" || fail "rebuild.sh went on to lay a root for a key file that lacks the signer"
say "rebuild.sh: refuses a release whose key file lacks its signer before it lays anything: ${out##*rebuild: }"
rm -rf "$tmp/keyless" "$tmp/keyless-debian"
[ "$(ls -la --time-style=+%s.%N "$rebuild_root" 2>/dev/null || true)" = "$before" ] || fail "rebuild.sh changed $rebuild_root"

# lay_root: laid, reused while the list stays, laid again when it changes;
# the files it was laid from kept, and the root laid from them alone, with
# no network, from the same files. The sysroot's kind of root, with one C
# library and then two.
first=libc6-dev-arm64-cross second=libc6-dev-arm64-cross,libc6-dev-armhf-cross
offline=()
[ "$(id -u)" -ne 0 ] || offline=(unshare --net)
lay() { # PACKAGES SOURCE
  "${offline[@]}" bash -c '. "$1/targets.sh" && . "$1/build_root.sh" && . "$2" && shift 2 && lay_root "$@"' \
    _ "$here/../shared" "$top/packaging/debian_mirror.sh" "$tmp/root" "$release_suite" extract "$1" "$tmp/keep" "$2"
}
while IFS='|' read -r packages expected listed from; do
  source=""
  if [ "$from" = kept ]; then
    [ -d "$tmp/source" ] || { kept_source "$tmp/source" "$release_suite" "$tmp/keep" "$tmp/root.buildroot" &&
      cp "$tmp/root.buildroot" "$tmp/archive.buildroot"; } || fail "kept_source could not make a repository of $tmp/keep"
    source=$tmp/source
    state=$(lay "$packages" "$source") || fail "lay_root could not lay $packages from the kept files"
    cmp -s "$tmp/root.buildroot" "$tmp/archive.buildroot" ||
      fail "the root laid from the kept files names other files: $(diff "$tmp/archive.buildroot" "$tmp/root.buildroot")"
  else
    state=$(lay_root "$tmp/root" "$release_suite" extract "$packages" "$tmp/keep") || fail "lay_root could not lay $packages"
  fi
  [ "$state" = "$expected" ] || fail "lay_root $packages${source:+ from the kept files}: $state, not $expected"
  for p in ${listed//,/ }; do
    grep -q "^$p " "$tmp/root/.versions" || fail "lay_root $packages ($state): the root lacks $p"
    grep -q " ${p}_[^ ]*\.deb\$" "$tmp/root.buildroot" && [ -n "$(echo "$tmp/keep/${p}"_*.deb)" ] ||
      fail "lay_root $packages ($state): $p is not kept"
  done
  say "lay_root with $packages${source:+ from the kept files${offline:+, with no network}}: $state, holding $(cut -d' ' -f1 "$tmp/root/.versions" | paste -sd' ')"
done <<CASES
$first|laid|$first|archive
$first|reused|$first|archive
$second|laid|$second|archive
$second|laid|$second|kept
$second|reused|$second|kept
CASES
[ -d "$tmp/root/usr/arm-linux-gnueabihf" ] || fail "the root laid again holds no armhf C library"
grep -q '_InRelease$' "$tmp/root.buildroot" && grep -q '_Packages$' "$tmp/root.buildroot" ||
  fail "the root's .buildroot names no InRelease and Packages"
# Another file under a kept name is refused, and the root is not laid.
cp -al "$tmp/keep" "$tmp/keep-other"
victim=$(awk '$3 ~ /\.deb$/ { print $3; exit }' "$tmp/archive.buildroot")
echo "another file" >"$tmp/keep-other/$victim.new" && mv "$tmp/keep-other/$victim.new" "$tmp/keep-other/$victim"
out=$(refuses "lay_root with another file kept as $victim" "keep-other already holds another $victim" \
  lay_root "$tmp/other-root" "$release_suite" extract "$first" "$tmp/keep-other")
[ ! -e "$tmp/other-root" ] || fail "lay_root laid a root whose file it could not keep"
say "lay_root: refuses to keep $victim over another file of that name, and lays nothing"

# check_kept.sh: the kept files are Debian's own, and a change anywhere
# on the way from Debian's signature to a .deb is named.
"$here/check_kept.sh" "$tmp/keep" "$tmp/archive.buildroot" >/dev/null || fail "the kept files are not Debian's own"
packages=$(awk '$3 ~ /_Packages$/ { print $3; exit }' "$tmp/archive.buildroot")
inrelease=$(awk '$3 ~ /_InRelease$/ { print $3; exit }' "$tmp/archive.buildroot")
# (Each case: a copy of the kept files with FILE changed, and its
# .buildroot line made again, as someone who changed both would.)
while IFS='|' read -r what file change expected; do
  rm -rf "$tmp/forged"
  cp -al "$tmp/keep" "$tmp/forged"
  cp --remove-destination "$tmp/keep/$file" "$tmp/forged/$file"
  sed -i "$change" "$tmp/forged/$file"
  awk -v f="$file" -v sum="$(sha256sum <"$tmp/forged/$file" | cut -d' ' -f1)" -v size="$(stat -c %s "$tmp/forged/$file")" \
    '$3 == f { $1 = sum; $2 = size } { print }' "$tmp/archive.buildroot" >"$tmp/forged.buildroot"
  out=$(refuses "check_kept.sh with $what" "$expected" "$here/check_kept.sh" "$tmp/forged" "$tmp/forged.buildroot")
  say "check_kept.sh: names $what: ${out##*kept files: }"
done <<CASES
a .deb that no kept index names|$victim|1s/^/x/|not in a kept Packages index with their size and SHA256: $victim\$
a Packages index changed|$packages|1s/^/x/|$packages: ${inrelease}, as Debian signed it, names no main/binary-amd64/Packages
an InRelease changed after Debian signed it|$inrelease|0,/^Date:/s/^Date:.*/Date: Thu, 01 Jan 2099 00:00:00 UTC/|$inrelease is not a good signature
CASES
rm -rf "$tmp/root" "$tmp/root.packages" "$tmp/root.log" "$tmp/root.buildroot" "$tmp/source" "$tmp/keep" "$tmp/keep-other" "$tmp/forged"

# rebuild.sh --packages with a kept file missing, or changed by a byte at
# its end or in place; with a .buildroot that the signed SHA256SUMS does
# not list; with kept files whose sums the maintainers wrote anew for a
# changed .deb, SHA256SUMS signed again (forge_kept.sh): it names the file
# or the index, lays nothing and signs no statement.
kept=$top/build-release/buildroot-packages
list=$(echo "$release"/brevio-*.buildroot)
[ -f "$list" ] && [ -d "$kept" ] || fail "$release has no .buildroot, or $kept is not there: run release.sh first"
victim=$(awk '$3 ~ /\.deb$/ { print $3; exit }' "$list")
copies=$top/build-release/tools-test-kept
rm -rf "$copies"
mkdir -p "$copies"
cp -al "$kept" "$copies/missing"
rm "$copies/missing/$victim"
cp -al "$kept" "$copies/changed"
cp --remove-destination "$kept/$victim" "$copies/changed/$victim"
printf 'x' >>"$copies/changed/$victim"
cp -al "$kept" "$copies/flipped"
cp --remove-destination "$kept/$victim" "$copies/flipped/$victim"
# The 1000th byte, inverted: the same size, another file.
printf "$(printf '\\%03o' $((255 - $(od -An -tu1 -j 999 -N 1 "$kept/$victim"))))" |
  dd of="$copies/flipped/$victim" bs=1 seek=999 conv=notrunc status=none
[ "$(stat -c %s "$copies/flipped/$victim")" = "$(stat -c %s "$kept/$victim")" ] && ! cmp -s "$kept/$victim" "$copies/flipped/$victim" ||
  fail "the flipped $victim is not another file of its size"
cp -a "$release" "$copies/unlisted-release"
grep -v '\.buildroot$' "$release/SHA256SUMS" >"$copies/unlisted-release/SHA256SUMS"
gpg --batch --yes --local-user "$maintainer!" --armor --detach-sign -o "$copies/unlisted-release/SHA256SUMS.asc" "$copies/unlisted-release/SHA256SUMS"
forged=$("$here/forge_kept.sh" "$kept" "$release" "$maintainer" "$copies/forged" "$copies/forged-release") || fail "forge_kept.sh failed"
read -r forged_deb forged_index <<<"$forged"
# The rebuilder who would sign, in the user's keyring.
GNUPGHOME=$tmp/user gpg --batch --passphrase '' --quick-gen-key "rebuilder <rebuilder@brevio.example>" ed25519 sign 1y 2>/dev/null
rebuilder=$(GNUPGHOME=$tmp/user fingerprint_of "<rebuilder@brevio.example>")
while IFS='|' read -r what folder of expected; do
  of=${of:-$release}
  out=$(GNUPGHOME=$tmp/user refuses "rebuild.sh --packages with $what" "$expected" \
    "$here/rebuild.sh" --maintainers "$tmp/maintainers.txt" --packages "$copies/$folder" --sign "$rebuilder" "$of")
  ! grep -q '^rebuild: \(build root\|sysroot\):' <<<"$out" || fail "rebuild.sh went on to lay a root with $what"
  [ -z "$(find "$top/build-release/rebuild" -maxdepth 1 -name "*.rebuilt.$rebuilder.asc")" ] || fail "rebuild.sh signed a statement with $what"
  say "rebuild.sh --packages: refuses $what before it lays anything: $(grep -m1 '^rebuild: kept file\|^rebuild: SHA256SUMS does' <<<"$out")"
done <<CASES
a kept file missing|missing||^rebuild: kept file missing: $victim\$
a kept file changed by a byte|changed||^rebuild: kept file changed: $victim is not the file that
a kept file changed in place, at its own size|flipped||^rebuild: kept file changed: $victim is not the file that
a .buildroot that SHA256SUMS does not list, signed again|missing|$copies/unlisted-release|^rebuild: SHA256SUMS does not list
a changed $forged_deb whose sums the maintainers wrote anew, signed again|forged|$copies/forged-release|^rebuild: kept files: $forged_index: .*InRelease, as Debian signed it, names no main/binary-amd64/Packages
CASES

# check_kept.sh on the whole kept folder: another suite's signed InRelease
# and Packages under this suite's name, and this suite's under another
# day's, with the .buildroot edited to match, as someone who renamed them
# would.
check_kept_renamed() { # WHAT FROM-PREFIX TO-PREFIX EXPECTED
  local f
  rm -rf "$copies/renamed"
  cp -al "$kept" "$copies/renamed"
  for f in InRelease main_binary-amd64_Packages; do
    [ -f "$copies/renamed/$2$f" ] || fail "no kept $2$f"
    mv "$copies/renamed/$2$f" "$copies/renamed/$3$f"
  done
  sed "s/ $2/ $3/" "$list" >"$copies/renamed.buildroot"
  out=$(refuses "check_kept.sh with $1" "$4" "$here/check_kept.sh" "$copies/renamed" "$copies/renamed.buildroot")
  say "check_kept.sh: names $1: ${out##*kept files: }"
}
build_root_prefix=$(awk -v s="$build_root_suite" 'index($3, s "_") == 1 && $3 ~ /_InRelease$/ { sub(/InRelease$/, "", $3); print $3; exit }' "$list")
sysroot_prefix=$(awk -v s="$release_suite" 'index($3, s "_") == 1 && $3 ~ /_InRelease$/ { sub(/InRelease$/, "", $3); print $3; exit }' "$list")
other_day=${release_suite}_20990101T000000Z_
check_kept_renamed "$build_root_suite's index named as $release_suite's" "$build_root_prefix" \
  "$release_suite${build_root_prefix#"$build_root_suite"}" "the InRelease that Debian signed is $build_root_suite, not $release_suite"
check_kept_renamed "$release_suite's index named as another day's" "$sysroot_prefix" "$other_day" \
  "${other_day}InRelease: the InRelease that Debian signed is dated .*, not 20990101T000000Z"
# A changed Packages index, its new sum appended to its InRelease after
# Debian's signature, where a reader of the whole file would take it.
rm -rf "$copies/appended"
cp -al "$kept" "$copies/appended"
index=${sysroot_prefix}main_binary-amd64_Packages
cp --remove-destination "$kept/$index" "$copies/appended/$index"
sed -i '1s/^/x/' "$copies/appended/$index"
cp --remove-destination "$kept/${sysroot_prefix}InRelease" "$copies/appended/${sysroot_prefix}InRelease"
printf 'SHA256:\n %s %s main/binary-amd64/Packages\n' "$(sha256sum <"$copies/appended/$index" | cut -d' ' -f1)" \
  "$(stat -c %s "$copies/appended/$index")" >>"$copies/appended/${sysroot_prefix}InRelease"
awk -v a="$index" -v b="${sysroot_prefix}InRelease" \
  -v asum="$(sha256sum <"$copies/appended/$index" | cut -d' ' -f1)" -v asize="$(stat -c %s "$copies/appended/$index")" \
  -v bsum="$(sha256sum <"$copies/appended/${sysroot_prefix}InRelease" | cut -d' ' -f1)" -v bsize="$(stat -c %s "$copies/appended/${sysroot_prefix}InRelease")" \
  '$3 == a { $1 = asum; $2 = asize } $3 == b { $1 = bsum; $2 = bsize } { print }' "$list" >"$copies/appended.buildroot"
out=$(refuses "check_kept.sh with a changed index whose sum follows its InRelease's signature" \
  "$index: ${sysroot_prefix}InRelease, as Debian signed it, names no main/binary-amd64/Packages" \
  "$here/check_kept.sh" "$copies/appended" "$copies/appended.buildroot")
say "check_kept.sh: reads only what Debian signed: ${out##*kept files: }"
rm -rf "$copies"

# The build root: no network, no environment of the caller's.
root=$top/build-roots/root-$build_root_suite
sysroot=$top/build-roots/sysroot-$release_suite
[ -f "$root.packages" ] && [ -f "$sysroot.packages" ] || fail "no build root in $top/build-roots: run release.sh first"
mkdir -p "$tmp/serve" "$tmp/work"
echo reached >"$tmp/serve/file"
/usr/bin/python3 "$top/packaging/loopback_server.py" "$tmp/serve" >"$tmp/port" 2>"$tmp/server.log" &
server_pid=$!
for _ in $(seq 50); do [ -s "$tmp/port" ] && break; sleep 0.1; done
port=$(cat "$tmp/port")
[ -n "$port" ] || fail "the server did not start: $(cat "$tmp/server.log")"
# (bash's /dev/tcp: the root has no curl.)
fetch='exec 3<>/dev/tcp/127.0.0.1/$1 && printf "GET /file HTTP/1.0\r\n\r\n" >&3 && cat <&3'
grep -q '^reached' <<<"$(bash -c "$fetch" _ "$port")" || fail "the server on 127.0.0.1:$port does not answer the machine"
status=0
out=$(in_build_root "$root" "$sysroot" "$tmp/work" bash -c "$fetch" _ "$port" 2>&1) || status=$?
[ $status -ne 0 ] && ! grep -q reached <<<"$out" || fail "the build root reached the machine's 127.0.0.1:$port: $out"
interfaces=$(in_build_root "$root" "$sysroot" "$tmp/work" awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev)
[ "$interfaces" = lo ] || fail "the build root has the network interfaces: $interfaces"
say "the build root: 127.0.0.1:$port, which the machine reaches, is not reachable; its one interface is lo"
environment=$(TMPDIR=/nowhere CFLAGS=-O0 CXXFLAGS=-O0 LDFLAGS=-s CMAKE_GENERATOR=Ninja MAKEFLAGS=-j99 SOURCE_DATE_EPOCH=1 \
  in_build_root "$root" "$sysroot" "$tmp/work" env | cut -d= -f1 | sort | paste -sd' ')
[ "$environment" = "HOME LC_ALL PATH TZ" ] || fail "the build root's environment: $environment"
say "the build root's environment is $environment alone, whatever the caller's"

# fetch_release.sh from the same server: the whole release folder, every
# file its sums list, and nothing but; then a site whose SHA256SUMS names
# a file outside the folder, and one that serves a file of other bytes.
mkdir -p "$tmp/serve/releases"
cp -r "$release" "$tmp/serve/releases/good"
rm -rf "$tmp/serve/releases/good/rebuilds"
"$here/fetch_release.sh" "http://127.0.0.1:$port/releases/good/" "$tmp/fetched" >"$tmp/fetch.log" 2>&1 ||
  { cat "$tmp/fetch.log"; fail "fetch_release.sh could not fetch the release"; }
diff -r "$tmp/serve/releases/good" "$tmp/fetched" >/dev/null || fail "fetch_release.sh fetched another folder: $(diff -rq "$tmp/serve/releases/good" "$tmp/fetched")"
cp -r "$tmp/serve/releases/good" "$tmp/serve/releases/outside"
sed -i '1s/  .*/  ..\/..\/file/' "$tmp/serve/releases/outside/SHA256SUMS"
cp -r "$tmp/serve/releases/good" "$tmp/serve/releases/changed"
printf 'x' >>"$tmp/serve/releases/changed/$deb"
while IFS='|' read -r what folder expected; do
  out=$(refuses "fetch_release.sh on $what" "$expected" "$here/fetch_release.sh" "http://127.0.0.1:$port/releases/$folder/" "$tmp/fetched-$folder")
  [ ! -e "$tmp/fetched-$folder/$deb" ] || fail "fetch_release.sh on $what wrote what it refused"
  say "fetch_release.sh: refuses $what: ${out##*fetch release: }"
done <<CASES
sums that name a file outside the folder|outside|SHA256SUMS names a file outside a release folder: \.\./\.\./file
a file of other bytes than its sum|changed|/releases/changed/$deb does not match its line in SHA256SUMS
CASES
say "fetch_release.sh: fetches every file that the sums list, and refuses names outside the folder and bytes of another sum"
say "all good"
