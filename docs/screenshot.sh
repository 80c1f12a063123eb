#!/usr/bin/env bash
# Makes docs/brevio.png: the real binary's report as xterm renders it, in a
# dark theme with DejaVu Sans Mono, on a virtual X server, captured with
# ImageMagick. Run it again when the report changes.
#
#   docs/screenshot.sh [BREVIO]   (default: build/brevio)
# Needs: apt-get install -y xvfb xterm imagemagick x11-utils fonts-dejavu-core
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
brevio=$(realpath "${1:-$top/build/brevio}")
out=$top/docs/brevio.png
display=:$((90 + RANDOM % 100))

Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xwininfo -display "$display" -root >/dev/null 2>&1 && break; sleep 0.1; done

# The report, then the terminal waits so that it can be captured.
DISPLAY=$display LANG=C.UTF-8 xterm -T brevio-screenshot -geometry 62x12 \
  -fa "DejaVu Sans Mono" -fs 15 -bg "#1d1f21" -fg "#c5c8c6" -cr "#1d1f21" \
  -b 12 -bw 0 +sb -e sh -c "'$brevio'; printf '\033[?25l'; sleep 30" &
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
