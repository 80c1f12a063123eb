#!/usr/bin/env bash
# What one check of brevio-verify's gate costs on this machine: brevio-verify
# --gate on a .deb, and --gate-rpm on an .rpm, of a small release with
# throwaway keys, as dpkg's hook and rpm's plugin run it, the release's SHA256SUMS, its
# signature, its .buildinfo and two rebuilders' statements downloaded each
# time from a server on 127.0.0.1. Wall time and processor time with
# hyperfine (warmed up; medians of wall time, means of user and system
# time). Fails when a check's processor time passes LIMIT seconds (1 unless
# given): the wall time is what a user waits on an idle machine, but beside
# other work it is that work's too. Runs as root, as the gate does: the
# checked file lies in a folder of root's.
#
#   bench/gate.sh [RUNS [LIMIT]]
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
runs=${1:-20} limit=${2:-1}
top=$(cd "$(dirname "$0")/.." && pwd)
here=$top/packaging/verify
. "$top/packaging/release/shared/signing_key.sh"
. "$top/packaging/release/shared/release_files.sh"
. "$top/packaging/gpg_agents.sh"
. "$top/packaging/loopback.sh"
export LC_ALL=C
fail() { echo "gate benchmark: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "runs as root, as the gate does"
for tool in hyperfine gpg gpgv curl dpkg-deb rpmbuild rpm python3; do command -v $tool >/dev/null || fail "needs $tool"; done
work=$(mktemp -d /run/brevio-gate-bench.XXXXXX)
finish() {
  stop_loopback_server
  stop_gpg_agents "$work"
  rm -rf "$work"
}
trap finish EXIT
trap 'echo "gate benchmark: failed: $BASH_COMMAND (line $LINENO)"' ERR
# shellcheck source=packaging/verify/small_release.sh
. "$here/small_release.sh"
small_release >/dev/null
# The program as the release builds it, from the small release's tree,
# or another build of it.
program=${BREVIO_VERIFY_PROGRAM:-$work/tree/brevio-verify}
start_loopback_server "$work/serve" "$work/server.log" || fail "no server on 127.0.0.1"
url=http://127.0.0.1:$loopback_port/repo

# The machines' files, as the keyring package or brevio-release and the
# README's lines leave them, with both rebuilders pinned: a Debian
# machine's, and an rpm distribution's.
root=$work/root rpm_root=$work/rpm-root
mkdir -p "$root/etc/apt/sources.list.d" "$root/usr/share/keyrings" "$root/etc/brevio/rebuilders.d"
printf 'Types: deb\nURIs: %s/deb\nSuites: stable\nComponents: main\n' "$url" >"$root/etc/apt/sources.list.d/brevio.sources"
gpg --batch --export "$maintainers" >"$root/usr/share/keyrings/brevio-archive-keyring.gpg"
for k in "$one" "$two"; do gpg --batch --export "$k" >"$root/etc/brevio/rebuilders.d/$k.gpg"; done
printf '%s\n' "$one" "$two" >"$root/etc/brevio/rebuilders"
mkdir -p "$rpm_root/etc/yum.repos.d" "$rpm_root/etc/pki/rpm-gpg"
cp -r "$root/etc/brevio" "$rpm_root/etc/"
printf '[brevio]\nname=brevio\nbaseurl=%s/rpm/$basearch\ngpgcheck=1\n' "$url" >"$rpm_root/etc/yum.repos.d/brevio.repo"
gpg --batch --armor --export "$maintainers" >"$rpm_root/etc/pki/rpm-gpg/RPM-GPG-KEY-brevio"
gated=$work/gated
mkdir -m 0755 "$gated"
cp "$release/$deb" "$release/$rpm" "$gated/"

# As dpkg's hook and rpm's plugin run it: dpkg's hook names the repository
# whose signed index announced the .deb (not for a local file), and rpm's
# plugin adds the digests of the header that rpm read.
check() { # ROOT MODE NAME VERSION ARCH FILE [HEADER PAYLOAD]
  printf 'BREVIO_VERIFY_ROOT=%q %q %q --' "$1" "$program" "$2"
  printf ' %q' "${@:3}"
}
local_check=$(check "$root" --gate brevio-verify "$version" "$(dpkg --print-architecture)" "$gated/$deb")
deb_check="BREVIO_VERIFY_REPOSITORY=$url/deb $local_check"
read -r arch header payload <<<"$(rpm_header_digests "$gated/$rpm")"
rpm_check=$(check "$rpm_root" --gate-rpm brevio-verify "0:$version-1" "$arch" "$gated/$rpm" "$header" "$payload")
for c in "$deb_check" "$local_check" "$rpm_check"; do
  out=$(env -i PATH="$PATH" bash -c "$c" 2>&1) || { printf '%s\n' "$out"; fail "the check does not pass: $c"; }
done
hyperfine --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n "gate check, .deb from brevio's index" "$deb_check" -n "gate check, a local .deb (dpkg -i)" "$local_check" \
  -n "gate check, .rpm" "$rpm_check"
python3 - "$work/times.json" "$limit" <<'PY'
import json, sys
limit = float(sys.argv[2])
slow = []
for r in json.load(open(sys.argv[1]))["results"]:
    processor = r["user"] + r["system"]
    print("gate benchmark: %s: wall time median %.3f s (max %.3f s), processor time %.3f s"
          % (r["command"], r["median"], r["max"], processor))
    if processor > limit:
        slow.append(r["command"])
if slow:
    sys.exit("gate benchmark: more than %g s of processor time a package: %s" % (limit, ", ".join(slow)))
PY
