#!/usr/bin/env bash
# The README, followed on a brand-new minimal Debian 12: lays a minbase root
# with mmdebstrap, clones the checked-out commit into it, and there, as
# root, runs the README's own install line, its build-and-run command (the
# report must appear) and its test command (no test may fail), read from
# the README so that the two cannot drift apart.
#
# With --ci it runs the whole of .ci/run there instead, to prove that CI
# installs everything such a machine lacks.
#
# The root is entered with pivot_root in private mount and PID namespaces,
# not with chroot: inside a chroot the kernel refuses new user namespaces
# and "/" is no mount point, so the namespace tests could not run there.
set -euo pipefail
mode=${1:-readme}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /var/tmp/brevio-fresh.XXXXXX)
# The root's mounts live in the private namespace and end with it.
trap 'rm -rf "$work"' EXIT
fail() { echo "fresh machine: $*"; exit 1; }

# The command on the code line after "<!-- readme: NAME -->".
readme_line() {
  awk -v mark="<!-- readme: $1 -->" '
    found && /^    [^ ]/ { sub(/^    /, ""); print; exit }
    $0 == mark { found = 1 }' "$top/README.md"
}
install_line=$(readme_line install)
run_line=$(readme_line build-and-run)
test_line=$(readme_line test)
for v in install_line run_line test_line; do
  [ -n "${!v}" ] || fail "the README has no $v"
done

root=$work/root
echo "== laying a minbase Debian 12 root"
mmdebstrap --variant=minbase --quiet bookworm "$root"
git clone --quiet --no-hardlinks "$top" "$root/root/brevio"
git -C "$root/root/brevio" checkout --quiet "$(git -C "$top" rev-parse HEAD)"
cp /etc/resolv.conf "$root/etc/resolv.conf"

if [ "$mode" = --ci ]; then
  printf '%s\n' 'set -euo pipefail' 'cd /root/brevio' 'echo "== .ci/run"' '.ci/run' >"$root/root/readme.sh"
else
cat >"$root/root/readme.sh" <<SCRIPT
set -euo pipefail
cd /root/brevio
echo "== install: $install_line"
$install_line
echo "== build and run: $run_line"
out=\$($run_line)
printf '%s\n' "\$out"
case \$out in *"welcome, "*"uptime"*) ;; *) echo "fresh machine: no report"; exit 1;; esac
echo "== test: $test_line"
$test_line
SCRIPT
fi

echo "== entering it"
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
    bash /root/readme.sh </dev/null
' _ "$root" || fail "$mode failed on a fresh Debian 12"
echo "fresh machine: $mode passes"
