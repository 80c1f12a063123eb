#!/usr/bin/env bash
# Builds the fuzzing targets with clang and runs each for a bounded time,
# seeded from the test fixtures. Fails on any crash or broken invariant.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
seconds=${1:-30}
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$top/build-fuzz
cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVIO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
fixtures=$top/tests/fixtures
run() { # TARGET SEED...
  local target=$1; shift
  local corpus=$build/corpus/$target
  mkdir -p "$corpus"
  cp "$@" "$corpus/"
  echo "== $target, ${seconds}s"
  (cd "$build" && "./tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len=16384 "$corpus" 2>&1) | tee "$build/$target.log" | grep -E '^stat::number_of_executed_units|ERROR|check failed|SUMMARY' || true
  [ "${PIPESTATUS[0]}" -eq 0 ]
}
run os_release_fuzz "$fixtures"/os-release-*
run cpuinfo_fuzz "$fixtures"/cpuinfo-*
run uptime_fuzz "$fixtures"/uptime
run deb822_fuzz "$fixtures"/deb822-*
run openpgp_fuzz "$fixtures"/openpgp-*
run evidence_fuzz "$fixtures"/statement-* "$fixtures"/rpm-header-* "$fixtures"/rebuilders-text
