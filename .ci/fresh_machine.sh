#!/usr/bin/env bash
# The README, followed on brand-new minimal Debian 12 and Debian 13 roots:
# each is laid with mmdebstrap, the checked-out commit is cloned into it,
# and there, as root, it runs
#   - the README's install line, its build-and-run command (the report must
#     appear) and its test command (no test may fail);
#   - the README's line for the optional test tools, then the test command
#     again: every registered test must run (none skipped) and pass;
#   - on the newest release, the README's AArch64 lines, under its qemu,
#     and its release lines (unsigned).
# Every command is read from the README, so that the two cannot drift apart.
#
#   .ci/fresh_machine.sh [--ci | --deb PACKAGE] [RELEASE...]   (default: bookworm trixie)
#
# With --ci it runs the whole of .ci/run there instead, to prove that CI
# installs everything such a machine lacks. With --deb it installs PACKAGE
# there with apt, as a user would, and runs brevio.
#
# apt installs no recommended packages in the roots, as in many container
# images: a line that works only with them fails here.
#
# A root is entered with pivot_root in private mount and PID namespaces,
# not with chroot: inside a chroot the kernel refuses new user namespaces
# and "/" is no mount point, so the namespace tests could not run there.
set -euo pipefail
mode=readme
case ${1:-} in
  --ci) mode=ci; shift ;;
  --deb) mode=deb; deb=$(realpath "$2"); shift 2 ;;
esac
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
newest=${releases[-1]}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /var/tmp/brevio-fresh.XXXXXX)
# The roots' mounts live in the private namespaces and end with them.
trap 'rm -rf "$work"' EXIT
trap 'exit 1' TERM INT
fail() { echo "fresh machine: $*"; exit 1; }
. "$top/packaging/debian_mirror.sh"
mirror=$(debian_mirror)
[ -n "$mirror" ] || fail "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR"

# The command on the code line after "<!-- readme: NAME -->".
readme_line() {
  local line
  line=$(awk -v mark="<!-- readme: $1 -->" '
    found && /^    [^ ]/ { sub(/^    /, ""); print; exit }
    $0 == mark { found = 1 }' "$top/README.md")
  [ -n "$line" ] || fail "the README has no '$1' line"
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
echo "== release: $release_install"
$release_install
echo "== release: $release_line"
$release_line
sums=\$(cat build-release/brevio-*/SHA256SUMS)
printf '%s\n' "\$sums"
[ "\$(wc -l <<<"\$sums")" -eq 21 ] || { echo "fresh machine: the release is not 21 files"; exit 1; }
SCRIPT
  fi
}

for release in "${releases[@]}"; do
  root=$work/$release
  started=$SECONDS
  if [ $mode = deb ]; then
    cp "$deb" "$root/root/"
  else
    git clone --quiet --no-hardlinks "$top" "$root/root/brevio"
    git -C "$root/root/brevio" checkout --quiet "$(git -C "$top" rev-parse HEAD)"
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
  rm -rf "$root"
done
