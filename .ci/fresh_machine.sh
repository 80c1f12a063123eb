#!/usr/bin/env bash
# The README and docs/building.md, followed on brand-new minimal Debian 12
# and Debian 13 roots: each is laid with mmdebstrap, the checked-out commit
# is cloned into it, and there, as root, it runs
#   - the README's install line, its build-and-run command (the report must
#     appear) and its test command (no test may fail);
#   - the guide's line for the optional test tools, then the test command
#     again: every registered test must run (none skipped) and pass;
#   - on the newest release, the guide's AArch64 lines, under its qemu.
# Every command is read from the README or a guide in docs/, so that the two
# cannot drift apart.
#
#   .ci/fresh_machine.sh [--ci | --deb PACKAGE | --release DIR | --rebuild GOOD KEPT SWAPPED AGED KEY SIGNER STATEMENTS FORGED-KEPT FORGED] [RELEASE...]
#   (default: bookworm trixie)
#
# With --ci it runs the whole of .ci/run there instead, to prove that CI
# installs everything such a machine lacks. With --deb it installs PACKAGE
# there with apt, as a user would, and runs brevio. With --release it runs
# the release-install line and its release line alone, signed with
# BREVIO_SIGNING_KEY from the caller's keyring where that is set (and
# then, with the network cut, its rebuild line from the kept packages),
# and copies the release to DIR. With --rebuild it runs
# the release-install line, then, with the public key KEY
# imported and the network cut, its rebuild line from the kept packages
# KEPT (release.sh's buildroot-packages) on the release GOOD, which must
# match, signing a statement with the secret key in SIGNER that it copies
# to STATEMENTS, and again with one kept .deb changed by a byte, which
# must stop naming it, and on FORGED from FORGED-KEPT, where a changed
# .deb's sums were written anew into its kept Packages index, the
# .buildroot and SHA256SUMS, signed again (forge_kept.sh), which must stop
# before it lays anything, naming the index, and sign nothing; then, with
# the network, its rebuild line on
# SWAPPED, signing too, which must write no statement,
# the same release with another amd64 .deb and another x86_64 .rpm (signed
# again) and SHA256SUMS made and signed again, which must fail naming both,
# and on AGED, whose .buildinfo
# names a cmake that the archive no longer has: the rebuild must say so,
# go on, and find the .buildinfo alone different.
#
# apt installs no recommended packages in the roots, as in many container
# images: a line that works only with them fails here.
#
# A root is entered with pivot_root in private mount and PID namespaces,
# not with chroot: inside a chroot the kernel refuses new user namespaces
# and "/" is no mount point, so the namespace tests could not run there.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
mode=readme release_to=""
case ${1:-} in
  --ci) mode=ci; shift ;;
  --deb) mode=deb; deb=$(realpath "$2"); shift 2 ;;
  --rebuild) mode=rebuild; good=$(realpath "$2") kept=$(realpath "$3") swapped=$(realpath "$4") aged=$(realpath "$5")
    public_key=$(realpath "$6") rebuilder_key=$(realpath "$7") statements_to=$(realpath "$8")
    forged_kept=$(realpath "$9") forged=$(realpath "${10}"); shift 10 ;;
  --release) mode=release; release_to=$(realpath -m "$2"); shift 2 ;;
esac
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
newest=${releases[-1]}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /var/tmp/brevio-fresh.XXXXXX)
# Named before anything else: a caller that waits on it must not take
# another run's folder for this one's.
echo "fresh machine: work folder $work"
# The roots' own mounts live in the private namespaces and end with them,
# but mmdebstrap, stopped while it lays a root (as when CI's time limit
# ends the run), may leave its mounts of /proc, /sys and /dev in it: the
# lay is stopped and waited for, what is mounted under the work folder is
# unmounted, deepest first, and nothing is removed beyond its file system.
remove_work() {
  local pids mounts mount
  pids=$(jobs -p)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null || true
    wait 2>/dev/null || true
  fi
  mounts=$(findmnt -rn -o TARGET | awk -v work="$work/" 'index($0, work) == 1' | sort -r)
  while IFS= read -r mount; do
    [ -z "$mount" ] || umount -l "$mount" 2>/dev/null || true
  done <<<"$mounts"
  rm -rf --one-file-system "$work"
}
trap remove_work EXIT
trap 'exit 1' TERM INT
fail() { echo "fresh machine: $*"; exit 1; }
. "$top/packaging/debian_mirror.sh"
mirror=$(debian_mirror)
[ -n "$mirror" ] || fail "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR"

# The command on the code line after "<!-- readme: NAME -->", in the
# README or a guide.
readme_line() {
  local line
  line=$("$top/tests/readme_marker.sh" "$1" "$top") || fail "no '$1' line"
  printf '%s' "$line"
}
install_line=$(readme_line install)
run_line=$(readme_line build-and-run)
test_line=$(readme_line test)
tools_line=$(readme_line test-tools)
aarch64_install=$(readme_line aarch64-install)
aarch64_line=$(readme_line aarch64-build-and-test)
release_install=$(readme_line release-install)
release_line=$(readme_line release)
rebuild_line=$(readme_line rebuild)
rebuild_kept_line=$(readme_line rebuild-kept)
forged_line=${rebuild_kept_line/buildroot-packages/forged-packages}
signing_key=${BREVIO_SIGNING_KEY:-}

# The root of each release, laid side by side: the downloads overlap.
for release in "${releases[@]}"; do
  mmdebstrap --variant=minbase --quiet "$release" "$work/$release" "$mirror" >"$work/$release.log" 2>&1 &
done
for release in "${releases[@]}"; do
  wait -n || { cat "$work"/*.log; fail "mmdebstrap failed"; }
done

script_for() { # RELEASE
  echo 'set -euo pipefail'
  if [ $mode = deb ]; then
    cat <<SCRIPT
echo "== apt-get install -y /root/$(basename "$deb")"
apt-get install -y /root/$(basename "$deb")
echo "== brevio, on \$(dpkg-query -W -f='libc6 \${Version}' libc6)"
out=\$(brevio)
printf '%s\n' "\$out"
case \$out in *"welcome, "*"uptime"*) ;; *) echo "fresh machine: no report"; exit 1;; esac
SCRIPT
    return
  fi
  echo 'cd /root/brevio'
  if [ $mode = release ]; then
    cat <<SCRIPT
echo "== release: $release_install"
$release_install
echo "== release: $release_line"
${signing_key:+GNUPGHOME=/root/release-gnupg BREVIO_SIGNING_KEY=$signing_key }$release_line
${signing_key:+echo $signing_key >maintainers.txt}
sums=\$(cat build-release/brevio-*/SHA256SUMS)
printf '%s\n' "\$sums"
files=${signing_key:+41}
[ "\$(wc -l <<<"\$sums")" -eq \${files:-37} ] || { echo "fresh machine: the release is not \${files:-37} files"; exit 1; }
SCRIPT
    if [ -n "$signing_key" ]; then
      cat <<SCRIPT
echo "== release: rebuilt from its kept packages, the network cut: $rebuild_kept_line"
GNUPGHOME=/root/release-gnupg unshare --net -- $rebuild_kept_line
SCRIPT
    fi
    return
  fi
  if [ $mode = rebuild ]; then
    cat <<SCRIPT
echo "== release-install: $release_install"
$release_install
gpg --batch --quiet --import /root/key.asc /root/rebuilder.asc
gpg --batch --with-colons --show-keys /root/key.asc | awk -F: '\$1 == "fpr" { print \$10; exit }' >maintainers.txt
rebuilder=\$(gpg --batch --with-colons --list-secret-keys | awk -F: '\$1 == "fpr" { print \$10; exit }')
echo "== rebuild from the kept packages, the network cut, signed by the rebuilder \$rebuilder: $rebuild_kept_line"
unshare --net -- ${rebuild_kept_line% *} --sign \$rebuilder ${rebuild_kept_line##* }
statement=build-release/rebuild/$(basename "$good").rebuilt.\$rebuilder.asc
[ -f "\$statement" ] || { echo "fresh machine: the rebuild signed no statement"; exit 1; }
mkdir -p /root/statements
cp "\$statement" /root/statements/
echo "== the same, with one kept .deb changed by a byte"
changed=\$(awk '\$3 ~ /\\.deb\$/ { print \$3; exit }' build-release/$(basename "$good")/*.buildroot)
cp -al build-release/buildroot-packages build-release/changed-packages
cp --remove-destination build-release/buildroot-packages/\$changed build-release/changed-packages/\$changed
printf 'x' >>build-release/changed-packages/\$changed
status=0
out=\$(unshare --net -- ${rebuild_kept_line/buildroot-packages/changed-packages} 2>&1) || status=\$?
printf '%s\n' "\$out"
[ \$status -ne 0 ] && grep -qx "rebuild: kept file changed: \$changed is not the file that \$(basename build-release/$(basename "$good")/*.buildroot) names" <<<"\$out" ||
  { echo "fresh machine: the rebuild did not stop naming the changed \$changed"; exit 1; }
! grep -q '^rebuild: build root:' <<<"\$out" || { echo "fresh machine: the rebuild laid a root from a changed kept file"; exit 1; }
echo "== the same from kept files whose sums the maintainers wrote anew for a changed .deb, SHA256SUMS signed again"
status=0
out=\$(unshare --net -- ${forged_line% *} --sign \$rebuilder build-release/forged 2>&1) || status=\$?
printf '%s\n' "\$out"
[ \$status -ne 0 ] && grep -q "^rebuild: kept files: bookworm_.*_Packages: bookworm_.*_InRelease, as Debian signed it, names no main/binary-amd64/Packages" <<<"\$out" ||
  { echo "fresh machine: the rebuild did not stop naming the kept index that Debian never signed"; exit 1; }
! grep -q '^rebuild: build root:' <<<"\$out" || { echo "fresh machine: the rebuild laid a root from forged kept files"; exit 1; }
[ ! -e "\$statement" ] || { echo "fresh machine: a rebuild from forged kept files left a statement"; exit 1; }
echo "== rebuild of the release with another amd64 .deb and x86_64 .rpm, its SHA256SUMS made and signed again: ${rebuild_line% *} build-release/swapped"
status=0
out=\$(${rebuild_line% *} --sign \$rebuilder build-release/swapped 2>&1) || status=\$?
printf '%s\n' "\$out"
[ \$status -ne 0 ] || { echo "fresh machine: the rebuild passed a swapped .deb"; exit 1; }
[ ! -e "\$statement" ] || { echo "fresh machine: a rebuild that did not match left a statement"; exit 1; }
grep -qx 'different: brevio_[0-9.]*_amd64.deb' <<<"\$out" || { echo "fresh machine: the rebuild did not name the swapped .deb"; exit 1; }
grep -qx 'different: brevio-[0-9.]*-1.x86_64.rpm' <<<"\$out" || { echo "fresh machine: the rebuild did not name the swapped .rpm"; exit 1; }
others=\$(grep '^different: ' <<<"\$out" | grep -Ev 'brevio_[0-9.]*_amd64.deb\$|brevio-[0-9.]*-1.x86_64.rpm\$' | grep -vx 'different: SHA256SUMS' || true)
[ -z "\$others" ] || { echo "fresh machine: the rebuild found other differences: \$others"; exit 1; }
echo "== rebuild of the release whose .buildinfo names a cmake that the archive no longer has"
status=0
out=\$(${rebuild_line% *} build-release/aged 2>&1) || status=\$?
printf '%s\n' "\$out"
grep -q '^rebuild: the archive no longer has cmake (= 3.0.0-1): the build root has cmake (= ' <<<"\$out" ||
  { echo "fresh machine: the rebuild did not name the cmake it could not have"; exit 1; }
differ=\$(grep '^different: ' <<<"\$out" | grep -vx 'different: SHA256SUMS' || true)
[ \$status -ne 0 ] && [ "\$differ" = "different: \$(cd build-release/aged && echo brevio-*.buildinfo)" ] ||
  { echo "fresh machine: the rebuild did not go on to find the .buildinfo alone different"; exit 1; }
SCRIPT
    return
  fi
  if [ $mode = ci ]; then
    echo 'echo "== .ci/run"'
    echo '.ci/run'
    return
  fi
  cat <<SCRIPT
echo "== install: $install_line"
$install_line
echo "== build and run: $run_line"
out=\$($run_line)
printf '%s\n' "\$out"
case \$out in *"welcome, "*"uptime"*) ;; *) echo "fresh machine: no report"; exit 1;; esac
echo "== test: $test_line"
$test_line
echo "== the optional test tools: $tools_line"
$tools_line
echo "== test again, with every tool: $test_line"
$test_line 2>&1 | tee /root/with-tools.log
if grep -q 'tests did not run' /root/with-tools.log; then
  tests/why_skipped.sh build
  echo "fresh machine: a test was skipped with every tool installed"; exit 1
fi
SCRIPT
  if [ "$1" = "$newest" ]; then
    cat <<SCRIPT
echo "== AArch64: $aarch64_install"
$aarch64_install
echo "== AArch64: $aarch64_line"
$aarch64_line 2>&1 | tee /root/aarch64.log
if grep -q 'tests did not run' /root/aarch64.log; then
  tests/why_skipped.sh build-aarch64
  echo "fresh machine: an AArch64 test was skipped"; exit 1
fi
SCRIPT
  fi
}

for release in "${releases[@]}"; do
  root=$work/$release
  started=$SECONDS
  if [ $mode = deb ]; then
    cp "$deb" "$root/root/"
  else
    if [ $mode = release ] && [ -n "$signing_key" ]; then
      cp -r "${GNUPGHOME:-$HOME/.gnupg}" "$root/root/release-gnupg"
      rm -f "$root/root/release-gnupg"/S.*
    fi
    git clone --quiet --no-hardlinks "$top" "$root/root/brevio"
    git -C "$root/root/brevio" checkout --quiet "$(git -C "$top" rev-parse HEAD)"
    if [ $mode = rebuild ]; then
      mkdir -p "$root/root/brevio/build-release"
      cp -r "$good" "$root/root/brevio/build-release/$(basename "$good")"
      cp -al "$kept" "$root/root/brevio/build-release/buildroot-packages" 2>/dev/null ||
        cp -a "$kept" "$root/root/brevio/build-release/buildroot-packages"
      cp -r "$swapped" "$root/root/brevio/build-release/swapped"
      cp -r "$aged" "$root/root/brevio/build-release/aged"
      cp -al "$forged_kept" "$root/root/brevio/build-release/forged-packages" 2>/dev/null ||
        cp -a "$forged_kept" "$root/root/brevio/build-release/forged-packages"
      cp -r "$forged" "$root/root/brevio/build-release/forged"
      cp "$public_key" "$root/root/key.asc"
      cp "$rebuilder_key" "$root/root/rebuilder.asc"
    fi
  fi
  echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  script_for "$release" >"$root/root/fresh.sh"

  echo "== entering a minbase $release root"
  unshare --mount --pid --fork --propagation private -- bash -euo pipefail -c '
    root=$1
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root/.old"
    cd "$root"
    pivot_root . .old
    umount -l /.old
    exec env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive BREVIO_REQUIRE_NAMESPACES=1 \
      bash /root/fresh.sh </dev/null
  ' _ "$root" || fail "$mode failed on a fresh $release"
  echo "fresh machine: $mode passes on $release ($((SECONDS - started)) s)"
  if [ $mode = rebuild ]; then
    cp "$root"/root/statements/*.asc "$statements_to/"
  fi
  if [ $mode = release ]; then
    rm -rf "$release_to"
    cp -r "$(echo "$root"/root/brevio/build-release/brevio-*/)" "$release_to"
  fi
  rm -rf "$root"
done
