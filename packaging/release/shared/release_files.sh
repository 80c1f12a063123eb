# shellcheck shell=bash
# How a release's files are read when they are checked (sourced, not run):
# the kept files of its build roots, and the statements that rebuilders
# sign. Every statement check, on a user's machine and in the release
# tools (statement_check.sh), is brevio-verify's own
# (packaging/verify/check.cpp).
. "$(dirname "${BASH_SOURCE[0]}")/statement_check.sh"

# Whether every line of a .buildroot (LIST) is "SHA256 SIZE NAME", NAME a
# plain file name.
buildroot_lines_ok() { # LIST
  awk 'NF != 3 || length($1) != 64 || $1 !~ /^[0-9a-f]+$/ || $2 !~ /^[0-9]+$/ || $3 !~ /^[A-Za-z0-9][A-Za-z0-9.+~_-]*$/ { exit 1 }' "$1"
}
# Whether FILE is there with that SHA256 and SIZE, as a .buildroot line
# names it.
kept_file_is() { # FILE SHA256 SIZE
  [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$3" ] && [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$2" ]
}

# The keyrings that Debian's archive signatures are checked with:
# BREVIO_DEBIAN_KEYRINGS (files, ":" between them) where it is set, or
# debian-archive-keyring's current keys and the keys it moved to
# debian-archive-removed-keys.gpg after their release's end of life, with
# which a release's kept files are checked years on. gpgv takes a
# signature that a key made while it was valid, since expired.
debian_keyrings() {
  local keyrings k
  if [ -n "${BREVIO_DEBIAN_KEYRINGS:-}" ]; then
    tr ':' '\n' <<<"$BREVIO_DEBIAN_KEYRINGS" | grep .
    return
  fi
  for k in debian-archive-keyring.gpg debian-archive-removed-keys.gpg; do
    [ ! -f "/usr/share/keyrings/$k" ] || keyrings+="/usr/share/keyrings/$k"$'\n'
  done
  [ -n "${keyrings:-}" ] || { echo "no /usr/share/keyrings/debian-archive-keyring.gpg (apt-get install debian-archive-keyring)" >&2; return 1; }
  printf '%s' "$keyrings"
}

# Checks that the kept files that BUILDROOT names (each in KEPT, already
# checked against BUILDROOT's sums) are Debian's own, by the signatures of
# Debian's archive (KEYRINGS, one a line):
#   - every SUITE_DATE_InRelease is a good signature by a key of KEYRINGS,
#     and its verified text has "Codename: SUITE" and the Date that DATE
#     gives, so that another suite's or another day's index cannot pass
#     for it;
#   - every SUITE_DATE_COMPONENT_binary-ARCH_Packages has the size and
#     SHA256 that the verified text of SUITE_DATE_InRelease gives for
#     COMPONENT/binary-ARCH/Packages;
#   - every .deb is in such an index with its size and SHA256.
# Only what gpgv verified is read: OUT gets each InRelease that passed,
# its verified text beside it (NAME.text), each Packages index that passed, and
# "signers", the fingerprints of the keys that signed them. Prints a line
# per index; says why not on stderr and fails.
kept_chain() { # KEPT BUILDROOT KEYRINGS OUT
  local kept=$1 buildroot=$2 keyrings=$3 out=$4 file status signers suite date said sum size prefix path
  local gpgv_keyrings=() k
  command -v gpgv >/dev/null || { echo "needs gpgv (apt-get install gpgv: Debian 13's apt checks with sqv instead)" >&2; return 1; }
  while IFS= read -r k; do
    [ -f "$k" ] || { echo "no keyring $(shown "$k")" >&2; return 1; }
    gpgv_keyrings+=(--keyring "$(realpath "$k")")
  done <<<"$keyrings"
  mkdir -p "$out" && : >"$out/signed" && : >"$out/signers" || return 1
  file=$(awk '$3 ~ /_InRelease$/ { print $3 }' "$buildroot")
  [ -n "$file" ] || { echo "$(basename "$buildroot") names no InRelease" >&2; return 1; }
  while IFS= read -r file; do
    [[ $file =~ ^([a-z][a-z0-9-]*)_([0-9]{8}T[0-9]{6}Z)_InRelease$ ]] ||
      { echo "$file: not a name of the form SUITE_DATE_InRelease" >&2; return 1; }
    suite=${BASH_REMATCH[1]} date=${BASH_REMATCH[2]}
    cp "$kept/$file" "$out/$file" || return 1
    status=$(gpgv --status-fd 1 "${gpgv_keyrings[@]}" --output "$out/$file.text" "$out/$file" 2>/dev/null) ||
      { echo "$file is not a good signature by a key of $(paste -sd' ' <<<"$keyrings")" >&2; return 1; }
    signers=$(awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print toupper($NF) }' <<<"$status" | sort -u)
    [ -n "$signers" ] || { echo "$file is not a good signature by a key of $(paste -sd' ' <<<"$keyrings")" >&2; return 1; }
    said=$(awk '$1 == "Codename:" { print $2; exit }' "$out/$file.text")
    [ "$said" = "$suite" ] ||
      { echo "$file: the InRelease that Debian signed is $(shown "${said:-of no Codename}"), not $suite: another suite's index cannot stand for $suite" >&2; return 1; }
    said=$(sed -n 's/^Date: //p' "$out/$file.text" | head -n 1)
    [ -n "$said" ] && [ "$(date -u -d "$said" +%Y%m%dT%H%M%SZ 2>/dev/null)" = "$date" ] ||
      { echo "$file: the InRelease that Debian signed is dated $(shown "${said:-nothing}"), not $date" >&2; return 1; }
    # "PREFIX_" and the SHA256 lines: "SHA256 SIZE PATH".
    awk -v prefix="${file%InRelease}" '/^SHA256:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print prefix, $1, $2, $3 }' \
      "$out/$file.text" >>"$out/signed"
    printf '%s\n' "$signers" >>"$out/signers"
    echo "$file: $suite of $said, a good signature by $(paste -sd' ' <<<"$signers")"
  done <<<"$file"
  sort -u -o "$out/signers" "$out/signers"

  # PREFIX_COMPONENT_binary-ARCH_Packages is COMPONENT/binary-ARCH/Packages
  # of the InRelease PREFIX_InRelease.
  file=$(awk '$3 ~ /_Packages$/ { print $3 }' "$buildroot")
  [ -n "$file" ] || { echo "$(basename "$buildroot") names no Packages index" >&2; return 1; }
  : >"$out/listed"
  while IFS= read -r file; do
    read -r sum size < <(awk -v f="$file" '$3 == f { print $1, $2; exit }' "$buildroot")
    prefix=$(cut -d_ -f1,2 <<<"$file")_
    path=${file#"$prefix"}
    path=${path%_Packages}
    path=${path/_binary-//binary-}/Packages
    awk -v p="$prefix" -v s="$sum" -v z="$size" -v f="$path" '$1 == p && $2 == s && $3 == z && $4 == f { found = 1 } END { exit !found }' "$out/signed" ||
      { echo "$file: ${prefix}InRelease, as Debian signed it, names no $path of SHA256 $sum and $size bytes" >&2; return 1; }
    cp "$kept/$file" "$out/$file.new" && mv "$out/$file.new" "$out/$file" || return 1
    kept_file_is "$out/$file" "$sum" "$size" || { echo "$file changed while it was checked" >&2; return 1; }
    echo "$file: the $path that ${prefix}InRelease signs"
    # Every entry: "SHA256 SIZE FILE".
    awk 'BEGIN { RS = ""; FS = "\n" } {
        file = sum = size = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Filename: /) { file = $i; sub(/.*\//, "", file) }
          else if ($i ~ /^SHA256: /) { sum = substr($i, 9) }
          else if ($i ~ /^Size: /) { size = substr($i, 7) }
        }
        print sum "/" size "/" file }' "$out/$file" >>"$out/listed"
  done <<<"$file"
  # Every .deb, in one of those indexes with its size and SHA256.
  file=$(awk '$3 ~ /\.deb$/ { print $1 "/" $2 "/" $3 }' "$buildroot" | sort -u |
    comm -23 - <(sort -u "$out/listed") | cut -d/ -f3 | paste -sd' ')
  [ -z "$file" ] || { echo "not in a kept Packages index with their size and SHA256: $file" >&2; return 1; }
  rm -f "$out/signed" "$out/listed"
  echo "all $(awk '$3 ~ /\.deb$/' "$buildroot" | wc -l) .deb files are in those indexes with their size and SHA256: each is Debian's own"
}


# The text of a rebuild statement on RELEASE, with the sums of every file
# of REBUILT (the rebuilt folder, or the release itself), by REBUILDER,
# whose roots were laid from ROOTS.
statement_text() { # RELEASE REBUILT REBUILDER [ROOTS]
  local release=$1 rebuilt=$2 buildinfo f
  buildinfo=$(cd "$release" && echo brevio-*.buildinfo)
  [ -f "$release/$buildinfo" ] || { echo "$release has no .buildinfo" >&2; return 1; }
  echo "Format: brevio rebuild statement 1"
  echo "Release: ${buildinfo%.buildinfo}"
  echo "Version: $(awk '$1 == "Version:" { print $2; exit }' "$release/$buildinfo")"
  echo "Buildinfo-SHA256: $(sha256sum <"$release/$buildinfo" | cut -d' ' -f1)"
  echo "SHA256SUMS-SHA256: $(sha256sum <"$release/SHA256SUMS" | cut -d' ' -f1)"
  echo "Rebuilder: $3"
  [ -z "${4:-}" ] || echo "Roots: $4"
  echo "Date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "Files:"
  local names=() paths=() sums i
  while IFS= read -r f; do
    [ -f "$rebuilt/$f" ] || { echo "$rebuilt has no $f" >&2; return 1; }
    names+=("$f") paths+=("$rebuilt/$f")
  done < <(statement_files "$rebuilt")
  [ ${#names[@]} -gt 0 ] || return 0
  # (All in one run of the program: a line each, in their order.)
  sums=$(statement_sum "${paths[@]}") || return 1
  mapfile -t sums <<<"$sums"
  [ ${#sums[@]} -eq ${#names[@]} ] || return 1
  for i in "${!names[@]}"; do echo " ${sums[i]} ${names[i]}"; done
}

# Writes OUT, the statement on RELEASE with REBUILT's sums, clearsigned by
# KEY (a whole fingerprint), whose first user ID names the rebuilder.
write_statement() { # KEY RELEASE REBUILT OUT [ROOTS]
  local key=$1 rebuilder
  rebuilder=$(gpg --batch --with-colons --list-keys "$key" 2>/dev/null | awk -F: '$1 == "uid" { print $10; exit }')
  [ -n "$rebuilder" ] || rebuilder=$key
  statement_text "$2" "$3" "$rebuilder" "${5:-}" >"$4.text" || { rm -f "$4.text"; return 1; }
  # shellcheck disable=SC2154 # signing_digest: signing_key.sh, which the caller sources
  gpg --batch --yes --local-user "$key!" --digest-algo "$signing_digest" --clearsign --output "$4" "$4.text" ||
    { rm -f "$4.text"; return 1; }
  rm -f "$4.text"
}

