#!/usr/bin/env bash
# Runs hardening-check on a binary, asking of it what its architecture and
# toolchain can give. Control-flow protection (x86's IBT and shadow stack)
# and branch protection (AArch64's BTI and PAC) are properties that the
# linker keeps only when every object carries them, the C library's start
# files included: each is required where the compiler's start files all
# carry it, and is waived elsewhere, with the option only where this
# hardening-check knows it (Debian 12's has no branch-protection check).
#
#   tests/hardening_check.sh COMPILER BINARY
#
# COMPILER may carry flags, split at blanks: a build against another C
# library takes its start files from there (-B).
set -euo pipefail
compiler=$1 binary=$2
machine=$(readelf -h "$binary" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*|"Intel 80386") cf="x86 feature: IBT, SHSTK" branch="" ;;
  AArch64) cf="" branch="AArch64 feature: BTI, PAC" ;;
  *) cf="" branch="" ;;
esac

# Whether every start file of a position-independent program has the property.
start_files_carry() { # PROPERTY
  [ -n "$1" ] || return 1
  local f path
  for f in Scrt1.o crti.o crtbeginS.o crtendS.o crtn.o; do
    path=$($compiler -print-file-name=$f)
    [ -f "$path" ] || return 1
    grep -q "Properties: $1" <<<"$(readelf -n "$path")" || return 1
  done
}

usage=$(hardening-check --help 2>&1 || true)
knows() { grep -q -- "$1" <<<"$usage"; }
options=()
if ! start_files_carry "$cf"; then options+=(--nocfprotection); fi
if ! start_files_carry "$branch" && knows --nobranchprotection; then options+=(--nobranchprotection); fi
echo "hardening-check ${options[*]} $binary"
hardening-check "${options[@]}" "$binary"
