#!/usr/bin/env bash
# Start-up cost of brevio on this machine, in one run, against /bin/true and
# against the floor program (bench/floor.cpp: the whole job, the same report
# bytes, with the least user-space code, hardened alike): wall time with
# hyperfine (no shell, warmed up, many runs; medians), and user-space
# instructions with callgrind, which repeat exactly.
#
#   bench/startup.sh [RUNS [OTHER]]
#
# OTHER is another build of brevio, such as the amd64 release binary (built
# against an older C library's start files): it is measured beside this
# checkout's build, must write the same bytes, and fails the run when it
# costs more than 1% more instructions.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
runs=${1:-1000}
other=${2:+$(realpath "$2")}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-bench
out=$top/bench/out
mkdir -p "$out"
for tool in hyperfine valgrind callgrind_annotate; do
  command -v $tool >/dev/null || { echo "needs $tool (apt-get install hyperfine valgrind)"; exit 1; }
done
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBREVIO_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null
brevio=$build/brevio
floor=$build/bench/brevio_floor
truebin=/bin/true

# The floor must do brevio's whole job: its report must be brevio's, here.
# The uptime may tick over between two runs, so the floor runs on each side.
"$floor" >"$out/floor.1"; "$brevio" >"$out/brevio.txt"; "$floor" >"$out/floor.2"
if ! cmp -s "$out/brevio.txt" "$out/floor.1" && ! cmp -s "$out/brevio.txt" "$out/floor.2"; then
  echo "the floor's report differs from brevio's:"
  diff <(od -c "$out/brevio.txt") <(od -c "$out/floor.2") || true
  exit 1
fi
echo "== the floor writes brevio's $(wc -c <"$out/brevio.txt") bytes"
if [ -n "$other" ]; then
  "$brevio" >"$out/brevio.1"; "$other" >"$out/other.txt"; "$brevio" >"$out/brevio.2"
  if ! cmp -s "$out/other.txt" "$out/brevio.1" && ! cmp -s "$out/other.txt" "$out/brevio.2"; then
    echo "$other writes other bytes than brevio:"
    diff <(od -c "$out/brevio.2") <(od -c "$out/other.txt") || true
    exit 1
  fi
  echo "== $other writes the same bytes"
fi

echo "== wall time: $runs runs each, medians"
# hyperfine splits each command into words as a shell would, so the paths
# go quoted; each is named, so that the table's first column is the name.
hyperfine -N --warmup 100 --runs "$runs" --export-csv "$out/wall.csv" \
  -n brevio "$(printf '%q' "$brevio")" ${other:+-n other "$(printf '%q' "$other")"} \
  -n floor "$(printf '%q' "$floor")" -n true "$truebin" -n cat "cat /proc/cpuinfo" >"$out/hyperfine.txt" 2>&1
median() { awk -F, -v cmd="$1" 'NR > 1 && $1 == cmd { printf "%.1f", $4 * 1e6 }' "$out/wall.csv"; }
t_brevio=$(median brevio)
t_floor=$(median floor)
t_true=$(median true)
t_cat=$(median cat)
printf '  brevio             %8s us\n  floor              %8s us\n  /bin/true          %8s us\n  cat /proc/cpuinfo  %8s us\n' \
  "$t_brevio" "$t_floor" "$t_true" "$t_cat"
[ -z "$other" ] || printf '  other              %8s us  (%s)\n' "$(median other)" "$other"
awk -v b="$t_brevio" -v f="$t_floor" -v t="$t_true" 'BEGIN {
  printf "  brevio / floor     %8.2f\n  brevio / true      %8.2f\n", b / f, b / t }'

echo "== instructions (callgrind, user space)"
instructions() { # NAME CMD...
  local name=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$name" "$@" >/dev/null 2>"$out/callgrind.$name.log"
  sed -n 's/^summary: *//p; s/^totals: *//p' "$out/callgrind.$name" | sed -n 1p
}
i_brevio=$(instructions brevio "$brevio")
i_floor=$(instructions floor "$floor")
i_true=$(instructions true "$truebin")
printf '  brevio             %8s\n  floor              %8s\n  /bin/true          %8s\n' "$i_brevio" "$i_floor" "$i_true"
awk -v b="$i_brevio" -v f="$i_floor" -v t="$i_true" 'BEGIN {
  printf "  brevio / floor     %8.3f (target: at most 1.15)\n", b / f
  printf "  brevio / true      %8.3f (target: at most 1.65)\n", b / t }'
if [ -n "$other" ]; then
  i_other=$(instructions other "$other")
  printf '  other              %8s  (%s)\n' "$i_other" "$other"
  awk -v o="$i_other" -v b="$i_brevio" -v f="$i_floor" 'BEGIN {
    printf "  other / floor      %8.3f\n  other / brevio     %8.4f (target: at most 1.01)\n", o / f, o / b
    exit !(o <= 1.01 * b) }' || { echo "the other build costs more than 1% more instructions"; exit 1; }
fi

echo "== the program's own functions (the rest is the loader, the C library and its user lookup)"
callgrind_annotate --inclusive=no "$out/callgrind.brevio" 2>/dev/null | grep -F "[$brevio]" |
  awk -v total="$i_brevio" '{ n = $1; gsub(",", "", n); own += n; sub(/^ *[0-9,]+ \( *[0-9.]+%\) */, "");
       sub(/ \[.*/, ""); if (++shown <= 6) printf "  %8d  %s\n", n, $0 }
       END { printf "  own code: %.1f%% of all instructions\n", 100 * own / total }'
echo "(full reports in $out)"
