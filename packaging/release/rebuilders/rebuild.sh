#!/usr/bin/env bash
# Rebuilds a published release and says whether it matches: it checks
# SHA256SUMS and its signature (SHA256SUMS.asc, by a key that MAINTAINERS
# pins: whole fingerprints of keys in the caller's keyring, a line each, or
# the keyring that brevio-archive-keyring installs),
# lays a build root and a sysroot with the packages that the release's
# .buildinfo names, builds every file again from the release's own source
# archive, with its own build script, and compares each with the
# release's as two builds of one commit are compared (compare_releases.sh:
# signatures aside). Where the Debian archive no longer has a version
# that the .buildinfo names, it says which and goes on.
#
# With --sign KEY (a whole fingerprint of the caller's keyring), a rebuild
# that matches writes a rebuild statement, clearsigned by KEY:
# build-release/rebuild/brevio-<version>.rebuilt.<FINGERPRINT>.asc, which
# users count with verify.sh.
#
# With --packages, the roots are laid from the package files that the
# release kept (release.sh's build-release/buildroot-packages, or a
# repository's buildroot/ folder, fetched with curl), each checked first
# against the release's brevio-<version>.buildroot, then against Debian's
# own signatures (kept_chain: each InRelease by Debian's archive keys, each
# Packages index as its InRelease gives it, each .deb as its index gives
# it; BREVIO_DEBIAN_KEYRINGS names other keyrings): no archive is reached,
# the rebuild works with no network, and the roots are laid from Debian's
# packages, not from whatever the maintainers kept. A statement says what
# the roots were checked against.
#
#   packaging/release/rebuilders/rebuild.sh --maintainers FILE [--packages DIR-OR-URL] [--sign KEY] RELEASE
#   (the rebuilt files: build-roots/rebuild/brevio-<version>)
#
# Exits non-zero naming every file that differs.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "rebuild: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
. "$here/../shared/targets.sh"
. "$here/../shared/signing_key.sh"
. "$here/../shared/build_root.sh"
. "$here/../shared/release_files.sh"
. "$top/packaging/debian_mirror.sh"
. "$top/packaging/repository/repo_file.sh"
export LC_ALL=C
umask 022
say() { echo "rebuild: $*"; }
fail() { echo "rebuild: $*" >&2; exit 1; }
usage="usage: rebuild.sh --maintainers FILE [--packages DIR-OR-URL] [--sign KEY] RELEASE-FOLDER"
packages="" sign_key="" maintainers=""
while [ $# -gt 1 ]; do
  case $1 in
    --maintainers) [ $# -ge 3 ] || fail "$usage"; maintainers=$2; shift 2 ;;
    --packages) [ $# -ge 3 ] || fail "$usage"; packages=$2; shift 2 ;;
    --sign) [ $# -ge 3 ] || fail "$usage"; sign_key=$2; shift 2 ;;
    *) fail "$usage" ;;
  esac
done
[ $# -eq 1 ] && [ -d "$1" ] && [ -n "$maintainers" ] || fail "$usage"
release=$(realpath "$1")
maintainers=$(realpath "$maintainers")
# (xz: the keys that the release's debian.tar.xz carries; cmake, make and
# g++: brevio-verify, which checks the signatures.)
tools=(gpg gpgv mmdebstrap unshare sha256sum xz cmake make g++)
[[ $packages != http://* && $packages != https://* ]] || tools+=(curl)
[ "$(id -u)" -eq 0 ] || tools+=(newuidmap newgidmap)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "needs $tool (docs/releasing.md: the release-install line)"
done

# The key that signs the statement, looked at before anything is done.
if [ -n "$sign_key" ]; then
  [[ $sign_key =~ ^([0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})$ ]] || fail "--sign takes a key's whole fingerprint: $sign_key"
  gpg --batch --list-secret-keys "$sign_key" >/dev/null 2>&1 || fail "--sign: no secret key $sign_key in your keyring"
  rebuilder_key=$(fingerprint_of "$sign_key")
fi

# The sums, signed by a maintainers' key the caller pinned, and every file
# they name.
key=$(release_signer "$release" "$maintainers" 2>&1) || fail "$key"
say "SHA256SUMS.asc: a good signature by $key"
# A folder with files missing is most often the repository's evidence
# (repo/releases/<version>/: the sums, the .buildinfo, the statements)
# taken for the release folder that holds every file.
missing=$(cd "$release" && sed -n 's/^[0-9a-f]\{64\} [ *]//p' SHA256SUMS | while IFS= read -r f; do
  [ -f "$f" ] || printf '%s\n' "$f"; done)
if [ -n "$missing" ]; then
  listed_version=$(sed -n 's/^[0-9a-f]\{64\} [ *]brevio-\(.*\)\.buildinfo$/\1/p' "$release/SHA256SUMS")
  fail "$release lacks $(wc -l <<<"$missing") of the $(wc -l <"$release/SHA256SUMS") files that SHA256SUMS lists ($(head -n 3 <<<"$missing" | paste -sd' ')$([ "$(wc -l <<<"$missing")" -le 3 ] || echo ' ...')): give the whole release folder, from the maintainers' site's releases/$listed_version/ (docs/checking.md shows how to fetch it), not the repository's evidence folder, repo/releases/$listed_version/"
fi
(cd "$release" && sha256sum --quiet --strict -c SHA256SUMS) || fail "a file does not match SHA256SUMS"
say "SHA256SUMS: all $(wc -l <"$release/SHA256SUMS") files match"

buildinfo=$(cd "$release" && echo brevio-*.buildinfo)
[ -f "$release/$buildinfo" ] || fail "$release has no .buildinfo"
name=${buildinfo%.buildinfo}
[ -f "$release/$name.tar.gz" ] || fail "$release has no $name.tar.gz"
# The keys the release tells uscan and makepkg to accept, as its source
# package carries them: the release's, which its signer vouches for. They
# must hold that signer, or the rebuild could not match; looked at before
# anything is laid.
signer=()
if [ -f "$release/$name.tar.gz.asc" ]; then
  debian_tar=("$release"/brevio_*.debian.tar.xz)
  signing_keys=$(tar -xJf "${debian_tar[0]}" -O debian/upstream/signing-key.asc 2>/dev/null) ||
    fail "no debian/upstream/signing-key.asc could be read from $(basename "${debian_tar[0]}"): $(tar -xJf "${debian_tar[0]}" -O debian/upstream/signing-key.asc 2>&1 >/dev/null | head -n 1)"
  accepted=$(keyfile_fingerprints <(printf '%s\n' "$signing_keys") | paste -sd' ')
  [[ " $accepted " == *" $key "* ]] ||
    fail "debian/upstream/signing-key.asc does not hold $key, which signed the release: it holds ${accepted:-no key}"
  signer=("$accepted" /build/signing-key.asc)
fi
# A field of the .buildinfo: its lines, one entry each, without the leading space.
field() { # NAME
  awk -v field="$1:" '$1 == field { on = 1; if (NF > 1) { sub(/^[^:]*: */, ""); print }; next }
    on && /^ / { sub(/^ /, ""); print; next } { on = 0 }' "$release/$buildinfo"
}
environment() { field Environment | sed -n "s/^$1=\"\\(.*\\)\"\$/\\1/p"; }
# "name (= version)," as "name version".
as_versions() { sed 's/^\([^ ]*\) (= \([^)]*\)),\?$/\1 \2/'; }
epoch=$(environment SOURCE_DATE_EPOCH)
[ -n "$epoch" ] || fail "$buildinfo names no SOURCE_DATE_EPOCH"
options=$(environment DEB_BUILD_OPTIONS)
# The repository that the release's brevio-release names (releases that
# made the repository's packages record it).
url=$(environment BREVIO_REPO_URL)
[ -z "$url" ] || plain_url "$url" || fail "$buildinfo names a BREVIO_REPO_URL that is not a plain http(s) URL"
# (Build-Environment: the name that earlier releases gave the list.)
everything=$(field Installed-Build-Depends | as_versions)
[ -n "$everything" ] || everything=$(field Build-Environment | as_versions)
sysroot_versions=$(field Sysroot-Environment | as_versions)
# The build root's packages come first, the sysroot's after them.
root_versions=$(head -n "$(($(wc -l <<<"$everything") - $(wc -l <<<"$sysroot_versions")))" <<<"$everything")
[ -n "$root_versions" ] && [ -n "$sysroot_versions" ] || fail "$buildinfo lists no build root or no sysroot"

# The statement in build-release/rebuild; the roots and the rebuilt files,
# which can be made again, in build-roots/rebuild.
work=$top/build-release/rebuild
remakeable=$top/build-roots/rebuild
mkdir -p "$work" "$remakeable"
# A statement stands only for the rebuild that wrote it.
[ -z "$sign_key" ] || rm -f "$work/$name.rebuilt.$rebuilder_key.asc"
root=$remakeable/root-$build_root_suite
sysroot=$remakeable/sysroot-$release_suite

# The kept package files, every one as the release's .buildroot names it.
sources=()
roots="the Debian archive, as apt checked it with debian-archive-keyring"
if [ -n "$packages" ]; then
  kept_list=$release/$name.buildroot
  [ -f "$kept_list" ] || fail "$release has no $name.buildroot: it kept no package files"
  grep -q "  $name.buildroot\$" "$release/SHA256SUMS" || fail "SHA256SUMS does not list $name.buildroot"
  buildroot_lines_ok "$kept_list" ||
    fail "$name.buildroot has a line that is not SHA256 SIZE NAME"
  if [[ $packages == http://* || $packages == https://* ]]; then
    # Fetched into a folder of the rebuild's own, where a file already
    # there with the right sum is not fetched again.
    kept=$remakeable/buildroot-packages
    mkdir -p "$kept"
    fetched=0 looked=0 bytes=0 said=$SECONDS
    total=$(wc -l <"$kept_list")
    say "kept files: fetching what $kept lacks of $total ($(awk '{ s += $2 } END { printf "%d MB", s / 1000000 }' "$kept_list") in all)"
    while read -r sum size file; do
      looked=$((looked + 1))
      # A line every few seconds: some hundred MB take minutes.
      if [ $((SECONDS - said)) -ge 5 ]; then
        say "kept files: $looked of $total looked at, $fetched fetched ($((bytes / 1000000)) MB)"
        said=$SECONDS
      fi
      ! kept_file_is "$kept/$file" "$sum" "$size" || continue
      curl -fsS --retry 2 -o "$kept/.$file.new" "${packages%/}/$file" 2>/dev/null && mv "$kept/.$file.new" "$kept/$file" ||
        rm -f "$kept/.$file.new"
      fetched=$((fetched + 1)) bytes=$((bytes + size))
    done <"$kept_list"
    say "kept files: $fetched fetched from $packages into $kept"
  else
    [ -d "$packages" ] || fail "no folder $packages (--packages takes release.sh's build-release/buildroot-packages or a URL)"
    kept=$(realpath "$packages")
  fi
  bad=0
  while read -r sum size file; do
    if [ ! -f "$kept/$file" ]; then
      say "kept file missing: $file"
      bad=$((bad + 1))
    elif ! kept_file_is "$kept/$file" "$sum" "$size"; then
      say "kept file changed: $file is not the file that $name.buildroot names"
      bad=$((bad + 1))
    fi
  done <"$kept_list"
  [ $bad -eq 0 ] || fail "$bad kept file(s) missing or changed: the roots cannot be laid from them"
  say "kept files: all $(wc -l <"$kept_list") as $name.buildroot names them, in $kept"
  # A flat repository for each root, outside the caller's home, which
  # mmdebstrap's subordinate root cannot enter, made only of what Debian's
  # signatures vouch for.
  sources_dir=$(mktemp -d /var/tmp/brevio-kept.XXXXXX)
  trap 'rm -rf "$sources_dir"' EXIT
  chmod 0755 "$sources_dir"
  keyrings=$(debian_keyrings 2>&1) || fail "kept files: $keyrings"
  status=0
  kept_chain "$kept" "$kept_list" "$keyrings" "$sources_dir/checked" >"$sources_dir/said" 2>"$sources_dir/why" || status=$?
  sed 's/^/rebuild: kept files: /' "$sources_dir/said"
  [ $status -eq 0 ] || fail "kept files: $(cat "$sources_dir/why"): the roots are not laid from them"
  roots="kept package files, their InRelease signed by $(paste -sd' ' "$sources_dir/checked/signers")"
  for suite in "$build_root_suite" "$release_suite"; do
    kept_source "$sources_dir/$suite" "$suite" "$kept" "$kept_list" "$sources_dir/checked" ||
      fail "kept files: no repository of $suite could be made of them"
  done
  sources=(/ "$sources_dir/$build_root_suite" "$sources_dir/$release_suite")
fi
names() { cut -d' ' -f1 <<<"$1" | paste -sd,; }
state=$(lay_root "$root" "$build_root_suite" apt "$(names "$root_versions")" "" "${sources[1]:-}") ||
  fail "build root: could not be laid (log: $root.log)"
say "build root: $state $build_root_suite in $root${sources[1]:+, from the kept files}"
state=$(lay_sysroot "$sysroot" "$(names "$sysroot_versions")" "" "${sources[2]:-}") ||
  fail "sysroot: could not be laid (log: $sysroot.log)"
say "sysroot: $state $release_suite's C libraries in $sysroot${sources[2]:+, from the kept files}"
# The archive keeps one version of each package: what it no longer has is
# named, and the rebuild goes on with what it has now.
unlike=0
for pair in "build root:$root_versions" "sysroot:$sysroot_versions"; do
  which=${pair%%:*} wanted=${pair#*:}
  folder=$root
  [ "$which" = "build root" ] || folder=$sysroot
  while read -r package version; do
    now=$(awk -v p="$package" '$1 == p { print $2 }' "$folder/.versions")
    if [ -z "$now" ]; then
      say "the $which lacks $package (= $version): the archive no longer has it"
      unlike=$((unlike + 1))
    elif [ "$now" != "$version" ]; then
      say "the archive no longer has $package (= $version): the $which has $package (= $now)"
      unlike=$((unlike + 1))
    fi
  done <<<"$wanted"
  while read -r package version; do
    awk -v p="$package" '$1 == p { found = 1 } END { exit !found }' <<<"$wanted" || { say "the $which also has $package (= $version)"; unlike=$((unlike + 1)); }
  done <"$folder/.versions"
done
if [ $unlike -eq 0 ]; then
  say "every package at the version that the release was built with"
else
  say "$unlike package(s) not as the release was built: differences below may come from them"
fi

# The release's archive and its signature (which the source package
# names); the key's public part, which the source package carries.
stage=$remakeable/stage
rm -rf "$stage"
mkdir -p "$stage/out" "$stage/src"
cp "$release/$name.tar.gz" "$stage/out/"
if [ -f "$release/$name.tar.gz.asc" ]; then
  cp "$release/$name.tar.gz.asc" "$stage/out/"
  printf '%s\n' "$signing_keys" >"$stage/signing-key.asc"
fi
tar -xzf "$stage/out/$name.tar.gz" -C "$stage/src" "$name/packaging" || fail "$name.tar.gz does not unpack"
# The release's own build script: a release made before the release
# tools were laid out in folders keeps it in packaging/release/ itself.
build_release=packaging/release/shared/build_release.sh
[ -f "$stage/src/$name/$build_release" ] || build_release=packaging/release/build_release.sh
[ -f "$stage/src/$name/$build_release" ] || fail "$name.tar.gz holds no build_release.sh"
in_build_root "$root" "$sysroot" "$stage" SOURCE_DATE_EPOCH="$epoch" DEB_BUILD_OPTIONS="$options" ${url:+BREVIO_REPO_URL="$url"} \
  "/build/src/$name/$build_release" "/build/out/$name.tar.gz" /build/out "${signer[@]}" ||
  fail "the build failed"
# What the roots were laid from, as release.sh writes it.
sort -k 3 -u "$root.buildroot" "$sysroot.buildroot" >"$stage/out/$name.buildroot"
write_sums "$stage/out" || fail "SHA256SUMS: sha256sum failed"
rebuilt=$remakeable/$name
rm -rf "$rebuilt"
mv "$stage/out" "$rebuilt"
rm -rf "$stage"
say "rebuilt in $rebuilt; each file against $release:"
"$here/../shared/compare_releases.sh" "$release" "$rebuilt" || fail "$name does not match its rebuild"
say "$name matches its rebuild: every file the same but the signatures"
if [ -n "$sign_key" ]; then
  statement=$work/$name.rebuilt.$rebuilder_key.asc
  write_statement "$sign_key" "$release" "$rebuilt" "$statement" "$roots" || fail "the statement could not be signed with $sign_key"
  verdict=$(statement_verdict "$release" "$statement") || { rm -f "$statement"; fail "the statement just signed does not check: $verdict"; }
  say "statement: $statement, signed by $rebuilder_key (${verdict#* })"
fi
