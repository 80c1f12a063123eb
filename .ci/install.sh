#!/usr/bin/env bash
# What CI's checks need that a fresh minimal Debian 12 or 13 machine lacks,
# installed with apt; and a range of subordinate ids for root, which
# sbuild's and autopkgtest's unshare modes map root's namespaces through,
# above every range already given out. Run as root, once, before the
# checks (.ci/run runs it).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
# Another CI run on this machine may be installing, or giving out ids, at
# the same time: apt-get fails at once on a lock that another holds, so
# the runs take turns on a lock of their own (.ci/checks/common.sh takes
# it too), and wait for any other apt.
mkdir -p /run/lock
exec 9>/run/lock/brevio-ci.lock
flock 9
apt-get update -qq
apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
  cmake g++ libgtest-dev binutils git ca-certificates gzip \
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu \
  g++-powerpc64le-linux-gnu g++-riscv64-linux-gnu g++-s390x-linux-gnu qemu-user \
  valgrind clang clang-tidy cppcheck \
  groff-base mandoc dpkg-dev file lintian devscripts \
  rpm rpm2cpio cpio rpmlint makepkg pacman-package-manager libarchive-tools fakeroot zstd \
  bash zsh fish tmux procps \
  mmdebstrap util-linux mount gpg gpg-agent \
  sbuild autopkgtest piuparts uidmap iproute2 apt-utils createrepo-c gpgv dnf zypper python3 curl xz-utils \
  hyperfine python3-debian python3-apt shellcheck rsync >/dev/null
# The fuzzers need the runtime of the release's own clang, which is named
# after its major version (libclang-rt-14-dev on Debian 12, -19- on 13).
clang_major=$(clang -dumpversion | cut -d. -f1)
apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "libclang-rt-$clang_major-dev" >/dev/null

for ids in /etc/subuid /etc/subgid; do
  if ! grep -q '^root:' "$ids" 2>/dev/null; then
    start=$(awk -F: '$2 + $3 > end { end = $2 + $3 } END { print (end > 100000 ? end : 100000) }' "$ids" 2>/dev/null || echo 100000)
    echo "root:$start:65536" >>"$ids"
  fi
done
