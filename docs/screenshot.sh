#!/usr/bin/env bash
# Makes docs/brevio.png: the real binary's report as xterm renders it, in a
# dark theme with DejaVu Sans Mono, on a virtual X server, captured with
# ImageMagick. Run it again when the report changes.
#
# The report shows the README's sample workstation, not the machine that
# makes the picture: in private mount and UTS namespaces the sample's
# os-release, cpuinfo, uptime and user database are bound over the
# system's and the host name is set, and qemu-user's -r gives the sample's
# kernel release (uname cannot be changed otherwise).
#
#   docs/screenshot.sh [BREVIO]   (default: build/brevio; run as root)
# Needs: apt-get install -y xvfb xterm imagemagick x11-utils fonts-dejavu-core qemu-user
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
top=$(cd "$(dirname "$0")/.." && pwd)
brevio=$(realpath "${1:-$top/build/brevio}")
out=$top/docs/brevio.png
display=:$((90 + RANDOM % 100))
facts=$(mktemp -d)
trap 'kill ${xvfb:-} 2>/dev/null || true; rm -rf "$facts"' EXIT

# The sample's facts: alice, whose login shell is bash, on "workstation".
cp "$top/tests/fixtures/os-release-debian" "$facts/os-release"
for i in $(seq 0 15); do
  printf 'processor\t: %d\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\n\n' "$i"
done >"$facts/cpuinfo"
printf '186093.47 2900114.10\n' >"$facts/uptime" # 2d 3h 41m
printf 'alice:x:0:0:Alice:/root:/bin/bash\n' >"$facts/passwd"
printf 'passwd: files\ngroup: files\n' >"$facts/nsswitch.conf"
kernel_release=6.1.0-28-amd64

Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp &
xvfb=$!
for _ in $(seq 50); do xwininfo -display "$display" -root >/dev/null 2>&1 && break; sleep 0.1; done

# The report, then the terminal waits so that it can be captured.
unshare --mount --uts --propagation private bash -euo pipefail -c '
  facts=$1; shift
  mount --bind "$facts/os-release" /etc/os-release
  mount --bind "$facts/cpuinfo" /proc/cpuinfo
  mount --bind "$facts/uptime" /proc/uptime
  mount --bind "$facts/passwd" /etc/passwd
  mount --bind "$facts/nsswitch.conf" /etc/nsswitch.conf
  hostname workstation
  exec "$@"
' _ "$facts" env DISPLAY="$display" LANG=C.UTF-8 xterm -T brevio-screenshot -geometry 62x12 \
  -fa "DejaVu Sans Mono" -fs 15 -bg "#1d1f21" -fg "#c5c8c6" -cr "#1d1f21" \
  -b 12 -bw 0 +sb -e sh -c "qemu-x86_64 -r $kernel_release '$brevio'; printf '\033[?25l'; sleep 30" &
term=$!
id=""
for _ in $(seq 50); do
  id=$(xwininfo -display "$display" -name brevio-screenshot 2>/dev/null | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p' || true)
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "xterm did not start"; exit 1; }
sleep 1.5
import -display "$display" -window "$id" "$out"
kill $term 2>/dev/null || true
echo "wrote $out"
