#!/usr/bin/env bash
# What brevio-verify's gate costs the transactions that are none of its
# business: dpkg -i of Debian's own packages on a Debian system with
# Debian's full indexes, and rpm -i of 60 packages of another origin with
# rpm's plugin loaded, each with the gate off and on, alternately, RUNS
# times (9 unless given); prints the medians side by side. A benchmark,
# not a test: it needs root, Debian's archive and a few minutes.
#
#   sudo bench/gate_others.sh MINBASE.tgz VERIFY.deb KEYRING.deb PLUGIN.so [RUNS]
#
# MINBASE.tgz is a minbase Debian root (mmdebstrap --variant=minbase),
# VERIFY.deb and KEYRING.deb brevio-verify's and brevio-archive-keyring's
# .deb of this machine's architecture, PLUGIN.so rpm's plugin built for it.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
fail() { echo "gate_others: $*" >&2; exit 1; }
[ $# -ge 4 ] || fail "usage: bench/gate_others.sh MINBASE.tgz VERIFY.deb KEYRING.deb PLUGIN.so [RUNS]"
[ "$(id -u)" = 0 ] || fail "needs root"
for tool in rpm rpmbuild unshare chroot; do command -v $tool >/dev/null || fail "needs $tool"; done
runs=${5:-9}
[[ $runs =~ ^[1-9][0-9]?$ ]] || fail "RUNS is a number of runs: $runs"
work=$(mktemp -d /var/tmp/brevio-gate-others.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"
tar -xzf "$1" -C "$root"
cp /etc/resolv.conf "$root/etc/"
cp "$2" "$root/root/verify.deb"
cp "$3" "$root/root/keyring.deb"
cat >"$root/root/times.sh" <<'TIMES'
#!/bin/bash
# RUNS ARCHIVE...: dpkg -i with the gate off and on, alternately; the
# medians in ms.
set -e
runs=$1
shift
mkdir -p /etc/brevio
took() { local s e; s=$(date +%s%N); dpkg -i "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); }
off=() on=()
for _ in $(seq "$runs"); do
  rm -f /etc/brevio/rebuilders; off+=("$(took "$@")")
  touch /etc/brevio/rebuilders; on+=("$(took "$@")")
done
rm -f /etc/brevio/rebuilders
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
printf '%.1f %.1f\n' "$(median "${off[@]}")e-3" "$(median "${on[@]}")e-3"
TIMES
chmod 0755 "$root/root/times.sh"
in_root() { # COMMAND
  unshare --mount --fork --propagation private -- bash -c '
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev"
    exec chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 bash -c "$2"' _ "$root" "$1"
}
in_root 'apt-get update -qq && apt-get install -y -qq /root/verify.deb /root/keyring.deb >/dev/null &&
  cd /root && apt-get download -qq hello libgpm2 2>/dev/null && mkdir -p /etc/brevio' >"$work/setup.log" 2>&1 ||
  { cat "$work/setup.log"; fail "could not set the Debian root up"; }
# (The first run with the gate on reads the indexes; the runs after it
# find them unchanged.)
in_root 'touch /etc/brevio/rebuilders && dpkg -i /root/hello_*.deb >/dev/null 2>&1; rm /etc/brevio/rebuilders'
indexes=$(du -sh "$root/var/lib/apt/lists" | cut -f1)
read -r off on <<<"$(in_root "/root/times.sh $runs /root/hello_*.deb")"
echo "gate_others: dpkg -i of one Debian package ($indexes of Debian's indexes): $off ms off, $on ms on"
read -r off on <<<"$(in_root "/root/times.sh $runs /root/hello_*.deb /root/libgpm2_*.deb")"
echo "gate_others: dpkg -i of two Debian packages: $off ms off, $on ms on"

# rpm: 60 small packages of another origin, in a root of their own.
rpmroot=$work/rpm-root plugins=$work/plugins
mkdir -p "$rpmroot/etc/brevio" "$rpmroot/etc/pki/rpm-gpg" "$plugins" "$work/rpmbuild"
cp "$4" "$plugins/brevio_verify.so"
# brevio's archive key, so that the plugin reads one: that of KEYRING.deb.
dpkg-deb --fsys-tarfile "$3" | tar -xO ./usr/share/keyrings/brevio-archive-keyring.gpg >"$rpmroot/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio"
for i in $(seq 60); do
  printf 'Name: other-origin-%s\nVersion: 1\nRelease: 1\nSummary: another origin\nLicense: MIT\nBuildArch: noarch\n%%description\nanother origin\n%%files\n' \
    "$i" >"$work/other-$i.rpm.in"
  rpmbuild --quiet --define "_topdir $work/rpmbuild" -bb "$work/other-$i.rpm.in" >/dev/null 2>&1 || fail "rpmbuild failed"
done
plugin=(--define "__plugindir $plugins" --define '__transaction_brevio_verify %{__plugindir}/brevio_verify.so')
rpm_took() {
  rm -rf "$rpmroot/var/lib/rpm"
  rpm --root "$rpmroot" --dbpath /var/lib/rpm --initdb
  local s e
  s=$(date +%s%N)
  rpm --root "$rpmroot" --dbpath /var/lib/rpm "${plugin[@]}" --nodeps -i "$work"/rpmbuild/RPMS/noarch/*.rpm >/dev/null 2>&1
  e=$(date +%s%N)
  echo $(((e - s) / 1000))
}
off=() on=()
for _ in $(seq "$runs"); do
  rm -f "$rpmroot/etc/brevio/rebuilders"; off+=("$(rpm_took)")
  touch "$rpmroot/etc/brevio/rebuilders"; on+=("$(rpm_took)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
printf 'gate_others: rpm -i of 60 packages of another origin: %.1f ms off, %.1f ms on\n' \
  "$(median "${off[@]}")e-3" "$(median "${on[@]}")e-3"
