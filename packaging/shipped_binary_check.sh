#!/usr/bin/env bash
# What every package's check asks of the binary it ships: built for the
# package's architecture, needing the C library alone (the same check as
# the built binary's), stripped of its symbols, hardened, and printing the
# report when run (under EMULATOR, if one).
#
#   packaging/shipped_binary_check.sh BINARY MACHINE READELF COMPILER ANDROID_VARIANT [EMULATOR...]
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
bin=$1 machine=$2 readelf=$3 compiler=$4 android_variant=$5
shift 5
top=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "shipped binary: $*"; exit 1; }

elf_machine=$("$readelf" -h "$bin" | sed -n 's/^ *Machine: *//p')
[ "$elf_machine" = "$machine" ] || fail "$bin is for '$elf_machine', not '$machine'"
cmake -DBINARY="$bin" -DANDROID_VARIANT="$android_variant" -P "$top/tests/check_binary.cmake" ||
  fail "$bin needs more than the C library"
if grep -q ' \.symtab ' <<<"$("$readelf" -S -W "$bin")"; then fail "$bin keeps its symbols"; fi
if command -v hardening-check >/dev/null; then
  report=$("$top/tests/hardening_check.sh" "$compiler" "$bin" 2>&1) || fail "hardening-check: $report"
fi
out=$("$@" "$bin") || fail "$bin exited with $?"
case $out in *"welcome, "*"uptime"*) ;; *) fail "$bin printed no report";; esac
