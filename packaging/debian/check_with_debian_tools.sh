#!/usr/bin/env bash
# Checks a release's Debian packages with Debian's own tools, on brand-new
# roots that mmdebstrap lays:
#   - lintian --pedantic on the source package: no tag;
#   - sbuild builds the .dsc in clean Debian 12 and Debian 13 roots (only
#     build-essential and the Build-Depends), running the tests, and once
#     more on Debian 12 with the nocheck profile, without GoogleTest;
#     lintian --pedantic on each .changes and .deb: no tag; each .deb's
#     binary passes hardening-check, and its changelog.gz holds the
#     release's entries;
#   - uscan, with debian/watch as shipped but for its host (a server on
#     127.0.0.1 with the release folder), finds the release, downloads the
#     archive and checks its signature, and refuses a signature over other
#     bytes;
#   - autopkgtest runs debian/tests against the package built on Debian 12,
#     in a minbase Debian 12 root, and must end 0 (8 would mean that every
#     test was skipped);
#   - piuparts installs, removes and purges the release's amd64 .deb in a
#     minbase Debian 12 root, with no file left behind or changed.
#
#   check_with_debian_tools.sh RELEASE WORK
#   check_with_debian_tools.sh --lay-only WORK
#
# Runs as root (sbuild's and autopkgtest's unshare modes want root to have
# a range in /etc/subuid and /etc/subgid). WORK keeps the roots' tarballs
# and the builds' logs; roots it already holds are used as they are, and
# --lay-only lays them alone, ahead of the release.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "debian tools: failed: $BASH_COMMAND (line $LINENO)"' ERR
lay_only=no
if [ "${1:-}" = --lay-only ]; then lay_only=yes; else release=$(cd "$1" && pwd); fi
mkdir -p "$2"
work=$(cd "$2" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
export LC_ALL=C.UTF-8
# The roots it lays are entered through subordinate ids, and what it
# builds is checked as Debian builds it: whatever the maintainer's umask.
umask 022
# A buildd passes no compiler flags of its own. sbuild hands the caller's
# on to the build, where debhelper would take them in place of
# dpkg-buildflags' (CI's CXXFLAGS=-Werror alone: no -O2, no -g).
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
. "$top/packaging/debian_mirror.sh"
mirror=$(debian_mirror)
say() { echo "debian tools: $*"; }
# A failure says why, then which step of docs/releasing.md it stops.
fail() { echo "debian tools: $*"; echo "debian tools: the release does not pass Debian's tools (docs/releasing.md, step 5)"; exit 1; }
[ -n "$mirror" ] || fail "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR"
for id in uid gid; do
  grep -q "^root:" /etc/sub$id || fail "root has no range in /etc/sub$id, which sbuild's unshare mode needs"
done
# autopkgtest's unshare backend maps ids with util-linux's unshare
# --map-auto, which (in util-linux 2.38, Debian 12) takes the first range
# in these files whoever it is for, and newuidmap refuses another user's.
# On a workstation the first line is usually the first user's, and useradd
# keeps a lower range first. The checks then run in a mount namespace of
# their own, over copies of the files with root's ranges first.
first_owner() { awk -F: 'NF >= 3 { print $1; exit }' "$1"; } # FILE
if [ "$(first_owner /etc/subuid)" != root ] || [ "$(first_owner /etc/subgid)" != root ]; then
  say "another user's range comes before root's in /etc/subuid or /etc/subgid, which util-linux's unshare --map-auto (autopkgtest) cannot use: running with copies that put root's first, in a mount namespace of this check's own"
  ranges=$(mktemp -d)
  for id in uid gid; do
    { grep '^root:' /etc/sub$id; grep -v '^root:' /etc/sub$id; } >"$ranges/sub$id"
  done
  exec unshare --mount --propagation private -- bash -euc 'mount --bind "$1/subuid" /etc/subuid && mount --bind "$1/subgid" /etc/subgid
    rm -rf "$1"
    shift
    exec "$@"' _ "$ranges" "$0" "$@"
fi

# The roots, laid side by side: mostly downloads.
lay() { # VARIANT SUITE TARBALL
  [ -s "$work/$3" ] && return
  # Laid aside and moved in whole; mmdebstrap takes the format from the name.
  mkdir -p "$work/laying"
  mmdebstrap --variant="$1" --quiet "$2" "$work/laying/$3" "$mirror" >"$work/$3.log" 2>&1 ||
    { cat "$work/$3.log"; return 1; }
  mv "$work/laying/$3" "$work/$3"
}
lay buildd bookworm bookworm-buildd.tar &
lay buildd trixie trixie-buildd.tar &
lay minbase bookworm bookworm-minbase.tgz &
for _ in 1 2 3; do wait -n || fail "mmdebstrap could not lay a root"; done
say "roots laid"
[ $lay_only = no ] || exit 0

dsc=$(cd "$release" && ls brevio_*.dsc)
version=${dsc#brevio_}
version=${version%.dsc}
deb=$(cd "$release" && ls brevio_*_amd64.deb)

# The package follows the policy that Debian 13's lintian knows. An older
# lintian (Debian 12's knows 4.6.2) calls that version newer than it can
# check, and that alone is let pass, where its own list lacks the version.
standards=$(sed -n 's/^Standards-Version: //p' "$release/$dsc")
known=/usr/share/lintian/data/debian-policy/releases.json
unknown_standard=""
if [ -f "$known" ] && ! grep -q "\"version\" *: *\"$standards\(\.0\)\?\"" "$known"; then
  unknown_standard="W: brevio source: newer-standards-version $standards (current is "
fi
lint() { # FILE [WHERE]
  local tags
  tags=$(lintian --pedantic --display-info "$1" 2>/dev/null) || fail "lintian failed on $1: $tags"
  if [ -n "$unknown_standard" ]; then tags=$(grep -vF "$unknown_standard" <<<"$tags" || true); fi
  [ -z "$tags" ] || fail "lintian on $(basename "$1")${2:+ ($2)}: $tags"
  say "lintian --pedantic: $(basename "$1")${2:+ ($2)}, no tag"
}
lint "$release/$dsc"

build() { # SUITE NAME [SBUILD OPTION...]
  local suite=$1 name=$2 out=$work/$2 log
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  # The changes name the changelog's distribution; the root is the suite's.
  (cd "$out" && sbuild --chroot-mode=unshare --chroot="$work/$suite-buildd.tar" --dist=unstable \
    --no-run-lintian --no-run-autopkgtest --no-run-piuparts --no-apt-upgrade --nolog "$@" \
    "$release/$dsc") >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; fail "sbuild failed on $suite ($name)"; }
  log=$out/build.log
  grep -q '^Status: successful' "$log" || { tail -n 60 "$log"; fail "sbuild on $suite ($name) was not successful"; }
  say "sbuild: $dsc built on $suite ($name)"
}
build bookworm bookworm
build trixie trixie
DEB_BUILD_OPTIONS=nocheck build bookworm bookworm-nocheck --profiles=nocheck

# The tests ran where they should, and not where they should not.
for name in bookworm trixie; do
  ran=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$work/$name/build.log")
  [ -n "$ran" ] && [ "$ran" -gt 0 ] || fail "the $name build ran no tests"
  say "$name: $ran tests ran at build time and passed"
done
! grep -q 'tests passed' "$work/bookworm-nocheck/build.log" || fail "the nocheck build ran the tests"
! grep -q '^Unpacking libgtest-dev' "$work/bookworm-nocheck/build.log" || fail "the nocheck build installed GoogleTest"
say "bookworm-nocheck: no tests, no GoogleTest"

# What each build's .deb holds beside lintian's view: a binary hardened as
# the release's are, judged against the start files of the root that built
# it, and the upstream changelog with the release's entries.
versions_of() { # DEB CHANGELOG-FORMAT
  local unpacked
  unpacked=$(mktemp -d "$work/unpacked.XXXXXX")
  dpkg-deb -x "$1" "$unpacked"
  if [ -f "$unpacked/usr/share/doc/brevio/changelog.gz" ]; then
    case $2 in
      markdown) zcat "$unpacked/usr/share/doc/brevio/changelog.gz" | sed -n 's/^## \([^ ]*\) .*/\1/p' ;;
      debian) zcat "$unpacked/usr/share/doc/brevio/changelog.gz" | sed -n 's/^brevio (\([^)]*\)).*/\1/p' ;;
    esac
  fi
  rm -rf "$unpacked"
}
release_versions=$(versions_of "$release/$deb" debian)
[ -n "$release_versions" ] || fail "the release's $deb has no changelog entries"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for name in bookworm trixie bookworm-nocheck; do
  built=$work/$name/brevio_${version}_amd64.deb
  lint "$work/$name/brevio_${version}_amd64.changes" "built on $name"
  lint "$built" "built on $name"
  suite=${name%-nocheck}
  starts=$work/start-files-$suite
  rm -rf "$starts" "$starts.tree"
  mkdir -p "$starts" "$starts.tree"
  tar -xf "$work/$suite-buildd.tar" -C "$starts.tree" --wildcards --no-anchored \
    "usr/lib/$multiarch/Scrt1.o" "usr/lib/$multiarch/crt[in].o" "usr/lib/gcc/$multiarch/*/crt*S.o"
  find "$starts.tree" -name '*.o' -exec mv {} "$starts/" \;
  dpkg-deb -x "$built" "$work/$name/unpacked"
  hardened=$("$top/tests/hardening_check.sh" "g++ -B$starts/" "$work/$name/unpacked/usr/bin/brevio" 2>&1) ||
    fail "the .deb built on $name is not hardened: $hardened"
  rm -rf "$starts" "$starts.tree" "$work/$name/unpacked"
  say "hardening-check: the .deb built on $name passes"
  [ "$(versions_of "$built" markdown)" = "$release_versions" ] ||
    fail "the .deb built on $name has no /usr/share/doc/brevio/changelog.gz with the entries $(paste -sd ' ' <<<"$release_versions")"
  say "changelog.gz: the .deb built on $name has the release's entries ($(paste -sd ' ' <<<"$release_versions"))"
done

# uscan, with debian/watch as shipped but for the host, which is a server on
# 127.0.0.1 with the release folder under /releases/<version>/, beside an
# older version's folder, as the maintainers serve them: it must find the
# release's version, download the archive and check its signature against
# debian/upstream/signing-key.asc. The same with a signature over other
# bytes (the release's SHA256SUMS.asc) must fail.
uscan_dir=$work/uscan
rm -rf "$uscan_dir"
mkdir -p "$uscan_dir/good" "$uscan_dir/bad"
upstream=${version%-*}
mkdir -p "$uscan_dir/good/releases/0.0.1" "$uscan_dir/bad/releases"
ln -s "$release" "$uscan_dir/good/releases/$upstream"
cp -a "$release" "$uscan_dir/bad/releases/$upstream"
cp "$release/SHA256SUMS.asc" "$uscan_dir/bad/releases/$upstream/$(basename "$release"/brevio-*.tar.gz).asc"
python3 "$top/packaging/loopback_server.py" "$uscan_dir" >"$uscan_dir/port" 2>"$uscan_dir/server.log" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$uscan_dir/port" ] && break; sleep 0.1; done
port=$(cat "$uscan_dir/port")
[ -n "$port" ] || fail "the server did not start: $(cat "$uscan_dir/server.log")"
dpkg-source --no-check -x "$release/$dsc" "$uscan_dir/source" >/dev/null
for case in good bad; do
  cp -a "$uscan_dir/source" "$uscan_dir/$case-source"
  sed -i "s|https://brevio.example/|http://127.0.0.1:$port/$case/|" "$uscan_dir/$case-source/debian/watch"
  cmp -s "$uscan_dir/$case-source/debian/watch" "$uscan_dir/source/debian/watch" &&
    fail "debian/watch names no https://brevio.example/"
  mkdir -p "$uscan_dir/$case-out"
  status=0
  (cd "$uscan_dir/$case-source" && uscan --download-current-version --destdir "$uscan_dir/$case-out" --verbose) \
    >"$uscan_dir/$case.log" 2>&1 || status=$?
  case $case in
    good)
      [ $status -eq 0 ] || { cat "$uscan_dir/good.log"; fail "uscan failed on the release"; }
      grep -q "^Newest version of brevio on remote site is $upstream," "$uscan_dir/good.log" ||
        { cat "$uscan_dir/good.log"; fail "uscan did not find brevio $upstream"; }
      grep -Eq 'Verifying OpenPGP signature|Good signature' "$uscan_dir/good.log" || { cat "$uscan_dir/good.log"; fail "uscan checked no signature"; }
      cmp "$uscan_dir/good-out/brevio_$upstream.orig.tar.gz" "$release/brevio_$upstream.orig.tar.gz" ||
        fail "uscan's brevio_$upstream.orig.tar.gz is not the release's"
      say "uscan: debian/watch finds brevio $upstream, downloads the archive, and its signature is good" ;;
    bad)
      [ $status -ne 0 ] || { cat "$uscan_dir/bad.log"; fail "uscan took an archive whose signature fails"; }
      [ ! -e "$uscan_dir/bad-out/brevio_$upstream.orig.tar.gz" ] || fail "uscan left an orig archive whose signature fails"
      say "uscan: refuses the archive with a signature over other bytes" ;;
  esac
done
kill "$server_pid" 2>/dev/null || true

# autopkgtest against the package that sbuild built on Debian 12. Its
# unshare backend puts the tarball's path unquoted into a shell command:
# from a folder whose path holds a blank or a quote, the tarball is named
# through a link in a folder of this run's own under /tmp.
status=0
rm -rf "$work/autopkgtest"
tarball=$work/bookworm-minbase.tgz
if [[ $tarball =~ [^A-Za-z0-9_./+-] ]]; then
  tarball_link=$(mktemp -d /tmp/brevio-autopkgtest.XXXXXX)
  ln -s "$tarball" "$tarball_link/bookworm-minbase.tgz"
  tarball=$tarball_link/bookworm-minbase.tgz
fi
autopkgtest --apt-upgrade --output-dir "$work/autopkgtest" \
  "$work/bookworm/brevio_${version}_amd64.deb" "$release/$dsc" \
  -- unshare --release bookworm --tarball "$tarball" >"$work/autopkgtest.log" 2>&1 || status=$?
[ -z "${tarball_link:-}" ] || rm -r "$tarball_link"
[ $status -eq 0 ] || { tail -n 40 "$work/autopkgtest.log"; fail "autopkgtest ended $status"; }
grep -q '^report  *PASS' "$work/autopkgtest/summary" || { cat "$work/autopkgtest/summary"; fail "the report test did not pass"; }
say "autopkgtest: $(tr -s ' ' <"$work/autopkgtest/summary" | tr '\n' ' ')on bookworm"

# piuparts on the release's own amd64 .deb.
piuparts --distribution=bookworm --mirror="$mirror" --basetgz="$work/bookworm-minbase.tgz" \
  "$release/$deb" >"$work/piuparts.log" 2>&1 || { tail -n 40 "$work/piuparts.log"; fail "piuparts failed on $deb"; }
grep -q 'PASS: All tests' "$work/piuparts.log" || { tail -n 40 "$work/piuparts.log"; fail "piuparts did not pass $deb"; }
say "piuparts: $deb installs, removes and purges cleanly on bookworm"
say "all good"
