#!/usr/bin/env bash
# Downloads a whole release folder from the maintainers' site, as rebuild.sh
# and verify.sh take it: SHA256SUMS, SHA256SUMS.asc and every file that
# SHA256SUMS lists (aur/ and termux/ too), each checked against its sum as
# it lands. The signature is rebuild.sh's to check, against the keys you
# pinned. A file already there with its sum is not fetched again. The
# statements are not part of it: they are published in the repository's
# releases/<version>/rebuilds/ (docs/checking.md).
#
#   packaging/release/rebuilders/fetch_release.sh URL FOLDER
#
#   URL     the release's folder, https://brevio.example/releases/<version>/
#   FOLDER  where to put it, made if missing (build-release/brevio-<version>)
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
say() { echo "fetch release: $*"; }
fail() { echo "fetch release: $*" >&2; exit 1; }
[ $# -eq 2 ] || fail "usage: fetch_release.sh URL FOLDER (the URL of releases/<version>/ on the maintainers' site)"
url=${1%/} folder=$2
[[ $url =~ ^https?://[^[:space:]]+$ ]] || fail "$url is not an http(s) URL"
command -v curl >/dev/null || fail "needs curl"
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

get() { # NAME TARGET
  curl -fsS --proto '=http,https' --retry 2 --max-filesize 1000000000 -o "$2" "$url/$1" 2>"$tmp/curl.log" ||
    fail "could not fetch $url/$1: $(cat "$tmp/curl.log")"
}
get SHA256SUMS "$tmp/SHA256SUMS"
get SHA256SUMS.asc "$tmp/SHA256SUMS.asc"
# Every line "SHA256  NAME", each name a file of the folder or of one
# folder in it (aur/.SRCINFO): nothing that leads out of FOLDER.
name_re='^[A-Za-z0-9._+~-]+(/[A-Za-z0-9._+~-]+)?$'
total=0
while IFS= read -r line; do
  [[ $line =~ ^[0-9a-f]{64}\ [\ *](.*)$ ]] || fail "SHA256SUMS has a line that is not SHA256  NAME: $line"
  name=${BASH_REMATCH[1]}
  [[ $name =~ $name_re ]] && [[ /$name/ != */./* && /$name/ != */../* ]] ||
    fail "SHA256SUMS names a file outside a release folder: $name"
  total=$((total + 1))
done <"$tmp/SHA256SUMS"
[ "$total" -gt 0 ] || fail "SHA256SUMS lists no file"
say "$total files listed in $url/SHA256SUMS"

done_count=0 fetched=0
while read -r sum name; do
  name=${name#\*}
  done_count=$((done_count + 1))
  if [ -f "$folder/$name" ] && [ "$(sha256sum <"$folder/$name" | cut -d' ' -f1)" = "$sum" ]; then continue; fi
  mkdir -p "$(dirname "$folder/$name")"
  get "$name" "$tmp/file"
  [ "$(sha256sum <"$tmp/file" | cut -d' ' -f1)" = "$sum" ] || fail "$url/$name does not match its line in SHA256SUMS"
  mv "$tmp/file" "$folder/$name"
  fetched=$((fetched + 1))
  say "$done_count of $total: $name"
done <"$tmp/SHA256SUMS"
mv "$tmp/SHA256SUMS" "$tmp/SHA256SUMS.asc" "$folder/"
say "$folder holds the release: $fetched files fetched, $((total - fetched)) there already; rebuild.sh checks its signature"
