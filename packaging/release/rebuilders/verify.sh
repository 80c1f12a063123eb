#!/usr/bin/env bash
# Checks a release without rebuilding it: by the rebuild statements of
# rebuilders the caller chose (rebuild.sh --sign writes them). It checks
# SHA256SUMS and its signature as a rebuild does, by one of the maintainers'
# keys that MAINTAINERS pins (whole fingerprints as for REBUILDERS, or the
# keyring that brevio-archive-keyring installs), and that the folder holds
# no file that SHA256SUMS leaves out (rebuilds/ aside), then each STATEMENT, and
# says of each whether it counts and why. A statement counts when it is a
# good signature, now, by a key that is neither expired nor revoked, whose
# primary key is one of the whole fingerprints in REBUILDERS (a subkey's
# signature counts as its primary key's), that names this release and
# gives, for every one of its files, the sum that the file gives. Each key
# counts once. Keys merely in the keyring count for nothing.
#
#   packaging/release/rebuilders/verify.sh [--min N] --maintainers FILE --rebuilders FILE RELEASE STATEMENT...
#
# FILE: one whole fingerprint a line; blank lines and "#" comments, also
# after a fingerprint. Exits 0 only when at least N keys counted (2 unless
# given).
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shared/signing_key.sh"
. "$here/../shared/release_files.sh"
export LC_ALL=C
say() { echo "verify: $*"; }
usage() { echo "usage: verify.sh [--min N] --maintainers FILE --rebuilders FILE RELEASE STATEMENT..." >&2; exit 2; }
min=2 rebuilders_file="" maintainers_file=""
while [ $# -gt 0 ]; do
  case $1 in
    --min) [ $# -ge 2 ] || usage; min=$2; shift 2 ;;
    --rebuilders) [ $# -ge 2 ] || usage; rebuilders_file=$2; shift 2 ;;
    --maintainers) [ $# -ge 2 ] || usage; maintainers_file=$2; shift 2 ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ -n "$rebuilders_file" ] && [ -n "$maintainers_file" ] && [ $# -ge 1 ] || usage
[[ $min =~ ^[1-9][0-9]*$ ]] || { echo "verify: --min takes a number of rebuilders, 1 or more: $min" >&2; exit 2; }
[ -f "$rebuilders_file" ] || { echo "verify: no rebuilders' file $(shown "$rebuilders_file")" >&2; exit 2; }
[ -f "$maintainers_file" ] || { echo "verify: no maintainers' file $(shown "$maintainers_file")" >&2; exit 2; }
[ -d "$1" ] || { echo "verify: no release folder $(shown "$1")" >&2; exit 2; }
release=$(cd "$1" && pwd)
shift
for tool in gpg gpgv cmake make g++; do
  command -v "$tool" >/dev/null || { echo "verify: needs $tool (docs/releasing.md: the release-install line)" >&2; exit 2; }
done

# The rebuilders: whole fingerprints only, so that no other key matches.
rebuilders=$(pinned_keys "$rebuilders_file" 2>&1) || { echo "verify: $rebuilders" >&2; exit 2; }

# The release, as a rebuild checks it first.
signer=$(release_signer "$release" "$maintainers_file" 2>&1) || { say "$signer"; exit 1; }
say "SHA256SUMS.asc: a good signature by $signer"
(cd "$release" && sha256sum --quiet --strict -c SHA256SUMS) || { say "a file does not match SHA256SUMS"; exit 1; }
say "SHA256SUMS: all $(wc -l <"$release/SHA256SUMS") files match"
# What SHA256SUMS does not name is no part of the release, and no
# statement speaks for it.
unlisted=0
while IFS= read -r -d '' f; do
  f=${f#./}
  case $f in SHA256SUMS | SHA256SUMS.asc) continue ;; esac
  if ! grep -qxF -- "$f" < <(cut -c 67- "$release/SHA256SUMS") || [[ $f == *$'\n'* ]]; then
    say "not in SHA256SUMS: $(shown "$f")"
    unlisted=$((unlisted + 1))
  fi
done < <(cd "$release" && find . \( -path ./rebuilds -type d \) -prune -o ! -type d -print0)
[ $unlisted -eq 0 ] || { say "$unlisted file(s) beside the release that its signed SHA256SUMS does not name: remove them, or download the release again"; exit 1; }

counted=""
for statement in "$@"; do
  if [ ! -f "$statement" ]; then
    say "not counted: $(shown "$statement"): no such file"
    continue
  fi
  if verdict=$(statement_verdict "$release" "$statement" "$rebuilders"); then
    key=${verdict%% *}
    if grep -qx "$key" <<<"$counted"; then
      say "not counted: $(shown "$statement"): key $key counted already (each key counts once)"
    else
      counted+=$key$'\n'
      say "counted: $(shown "$statement"): by $key (${verdict#* })"
    fi
  else
    say "not counted: $(shown "$statement"): $verdict"
  fi
done
count=$(grep -c . <<<"$counted" || true)
name=$(cd "$release" && echo brevio-*.buildinfo)
name=${name%.buildinfo}
if [ "$count" -ge "$min" ]; then
  say "$count of $min rebuilders needed counted: $name is what they rebuilt from its source"
else
  say "$count of $min rebuilders needed counted: not enough to trust $name without rebuilding it"
  exit 1
fi
