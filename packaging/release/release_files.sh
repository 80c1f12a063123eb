# shellcheck shell=bash
# How a release's files are read when they are checked (sourced, not run):
# their signature, and the forms in which two builds of one commit, or a
# rebuild and the release, are compared: an .rpm without its signature
# header, a clearsigned file without its armour.

# A clearsigned file's text, its dash-escaping undone; other files as they are.
unarmoured() { # FILE
  awk 'NR == 1 && $0 == "-----BEGIN PGP SIGNED MESSAGE-----" { signed = 1; header = 1; next }
    signed && header { if ($0 == "") header = 0; next }
    signed && $0 == "-----BEGIN PGP SIGNATURE-----" { exit }
    { sub(/^- /, ""); print }' "$1"
}
# An .rpm without its signature header: the lead, then the header and the
# payload that the signatures cover. The signature header is 16 bytes, 16
# an entry and its data, padded to 8.
unsigned_rpm() { # FILE
  local header entries size
  header=$(od -An -tu4 --endian=big -j 104 -N 8 "$1") || return 1
  read -r entries size <<<"$header"
  [ -n "$size" ] || return 1
  head -c 96 "$1"
  tail -c +$((96 + (16 + 16 * entries + size + 7) / 8 * 8 + 1)) "$1"
}
# The SHA256 of FILE in the form a rebuild statement gives it: an .rpm
# without its signature header, the .dsc without its armour, any other
# file byte for byte.
statement_sum() { # FILE
  case $1 in
    *.rpm) unsigned_rpm "$1" | sha256sum ;;
    *.dsc) unarmoured "$1" | sha256sum ;;
    *) sha256sum <"$1" ;;
  esac | cut -d' ' -f1
}

# NAME as a terminal may show it: quoted ($'...') where it holds anything
# but printable ASCII, which could move the cursor, hide what follows or
# start a line of its own.
shown() { if [[ $1 == *[^[:print:]]* ]]; then printf '%q' "$1"; else printf '%s' "$1"; fi; } # NAME

# Whether FILE is an OpenPGP keyring (binary, or armoured) rather than a
# text of fingerprints.
is_keyring() { # FILE
  [ -s "$1" ] && { [ "$(head -c 36 "$1" | tr -d '\0')" = "-----BEGIN PGP PUBLIC KEY BLOCK-----" ] || ! grep -qI . "$1"; }
}
# KEYRING (binary or armoured) as a binary keyring at OUT, which gpgv and
# gpg's --keyring read.
binary_keyring() { # KEYRING OUT
  if [ "$(head -c 5 "$1" | tr -d '\0')" = "-----" ]; then gpg --batch --dearmor <"$1" >"$2"; else cat "$1" >"$2"; fi
}

# The keys that FILE pins, as whole fingerprints in capitals, one a line:
# the primary keys of a keyring, or the lines of a text, one whole
# fingerprint each, with blank lines and "#" comments (also after a
# fingerprint). Says why not on stderr and fails.
pinned_keys() { # FILE
  local file=$1 line number=0 keys=""
  [ -f "$file" ] || { echo "no file $(shown "$file")" >&2; return 1; }
  if is_keyring "$file"; then
    keys=$(gpg --batch --with-colons --show-keys "$file" 2>/dev/null |
      awk -F: '$1 == "pub" { primary = 1; next } $1 == "fpr" && primary { print toupper($10); primary = 0 }')
    [ -n "$keys" ] || { echo "$(shown "$file") is a keyring that holds no key" >&2; return 1; }
    printf '%s\n' "$keys"
    return
  fi
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    line=${line%%#*}
    line=$(tr -d ' \t\r' <<<"$line")
    [ -n "$line" ] || continue
    [[ $line =~ ^([0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})$ ]] ||
      { echo "$(shown "$file"), line $number: not a key's whole fingerprint: $(shown "$line")" >&2; return 1; }
    keys+=${line^^}$'\n'
  done <"$file"
  [ -n "$keys" ] || { echo "$(shown "$file") names no key" >&2; return 1; }
  printf '%s' "$keys"
}

# Checks RELEASE's SHA256SUMS.asc: a good signature by one of the keys that
# MAINTAINERS pins (pinned_keys: a keyring, such as the one that
# brevio-archive-keyring installs, whose keys are then the only ones the
# signature is checked with; or whole fingerprints of keys in the caller's
# keyring). Without MAINTAINERS, any key of the caller's keyring. Prints
# the signer's primary fingerprint, or says why it is not a good signature
# on stderr and fails.
release_signer() { # RELEASE [MAINTAINERS]
  local release=$1 maintainers=${2:-} pins="" status verified=0 key tmp where="a key in your keyring"
  [ -f "$release/SHA256SUMS" ] || { echo "$(shown "$release") has no SHA256SUMS" >&2; return 1; }
  [ -f "$release/SHA256SUMS.asc" ] || { echo "$(shown "$release") has no SHA256SUMS.asc: an unsigned release cannot be checked" >&2; return 1; }
  if [ -n "$maintainers" ]; then
    pins=$(pinned_keys "$maintainers") || return 1
  fi
  if [ -n "$maintainers" ] && is_keyring "$maintainers"; then
    # gpgv reads binary keyrings only.
    tmp=$(mktemp) || return 1
    binary_keyring "$maintainers" "$tmp" || { rm -f "$tmp"; return 1; }
    where="a key of the maintainers' keyring $(shown "$maintainers")"
    status=$(gpgv --status-fd 1 --keyring "$tmp" "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null) || verified=$?
    rm -f "$tmp"
  else
    status=$(gpg --batch --status-fd 1 --verify "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null) || verified=$?
  fi
  if [ -n "$(gpg_said BADSIG "$status")" ]; then
    echo "SHA256SUMS.asc is a bad signature by $(gpg_said BADSIG "$status"): SHA256SUMS was changed after it was signed" >&2
    return 1
  elif [ -n "$(gpg_said NO_PUBKEY "$status")" ]; then
    if [ -n "$maintainers" ] && is_keyring "$maintainers"; then
      echo "SHA256SUMS.asc is signed by key $(gpg_said NO_PUBKEY "$status"), which is not in the maintainers' keyring $(shown "$maintainers")" >&2
    else
      echo "SHA256SUMS.asc is signed by key $(gpg_said NO_PUBKEY "$status"), which is not in your keyring: import the maintainers' key and check its fingerprint (README.md: Install)" >&2
    fi
    return 1
  fi
  key=$(awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print toupper($NF); exit }' <<<"$status")
  [ "$verified" -eq 0 ] && [ -n "$(gpg_said GOODSIG "$status")" ] && [ -n "$key" ] ||
    { echo "SHA256SUMS.asc is not a good signature by $where (gpg --verify SHA256SUMS.asc SHA256SUMS tells more)" >&2; return 1; }
  if [ -n "$pins" ] && ! grep -qx "$key" <<<"$pins"; then
    echo "SHA256SUMS.asc is signed by key $key, which is not one of the maintainers' keys that $(shown "$maintainers") pins: a key pinned as a rebuilder does not stand for the maintainers" >&2
    return 1
  fi
  echo "$key"
}
# The first word after KEYWORD in gpg's status lines, which say why a
# signature is or is not good.
gpg_said() { awk -v what="$1" '$1 == "[GNUPG:]" && $2 == what { print $3; exit }' <<<"$2"; } # KEYWORD STATUS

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

# The files of RELEASE that a rebuild statement gives the sums of: every
# file that SHA256SUMS lists but the signatures.
statement_files() { awk '$2 !~ /\.asc$/ { print $2 }' "$1/SHA256SUMS"; } # RELEASE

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
  while IFS= read -r f; do
    [ -f "$rebuilt/$f" ] || { echo "$rebuilt has no $f" >&2; return 1; }
    echo " $(statement_sum "$rebuilt/$f") $f"
  done < <(statement_files "$rebuilt")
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

# A field of a statement's TEXT.
statement_field() { sed -n "s/^$2: //p" <<<"$1" | head -n 1; } # TEXT NAME

# Whether STATEMENT counts for RELEASE: a good signature, now, by a key that
# is neither expired nor revoked, whose primary key is one of REBUILDERS
# (whole fingerprints, a line each; any key of the keyring where none is
# given), on a statement that names RELEASE and, for every one of its
# files, the sum that the file gives. Prints "PRIMARY REBUILDER" and
# succeeds, or prints why not and fails.
statement_verdict() { # RELEASE STATEMENT [REBUILDERS]
  local release=$1 statement=$2 rebuilders=${3:-} tmp status primary validity text buildinfo want got f
  tmp=$(mktemp -d) || return 1
  status=$(gpg --batch --status-fd 1 --output "$tmp/text" --decrypt "$statement" 2>/dev/null)
  text=$(cat "$tmp/text" 2>/dev/null)
  rm -rf "$tmp"
  if [ "$(grep -c '^\[GNUPG:\] NEWSIG' <<<"$status")" -gt 1 ]; then echo "more than one signature"; return 1; fi
  if [ -n "$(gpg_said BADSIG "$status")" ]; then echo "a bad signature by $(gpg_said BADSIG "$status"): its text was changed after it was signed"; return 1; fi
  if [ -n "$(gpg_said NO_PUBKEY "$status")" ]; then echo "signed by key $(gpg_said NO_PUBKEY "$status"), which is not in your keyring"; return 1; fi
  if [ -n "$(gpg_said EXPKEYSIG "$status")" ]; then echo "signed by key $(gpg_said EXPKEYSIG "$status"), which has expired"; return 1; fi
  if [ -n "$(gpg_said REVKEYSIG "$status")" ]; then echo "signed by key $(gpg_said REVKEYSIG "$status"), which is revoked"; return 1; fi
  if [ -n "$(gpg_said EXPSIG "$status")" ]; then echo "the signature has expired"; return 1; fi
  primary=$(awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print toupper($NF); exit }' <<<"$status")
  [ -n "$(gpg_said GOODSIG "$status")" ] && [ -n "$primary" ] || { echo "not a good signature"; return 1; }
  # The primary key as the keyring holds it now: a revocation or an
  # expiry of the primary key ends the subkeys' signatures too.
  validity=$(gpg --batch --with-colons --list-keys "$primary" 2>/dev/null | awk -F: '$1 == "pub" { print $2 " " ($7 == "" ? 0 : $7); exit }')
  case ${validity%% *} in
    r) echo "signed by key $primary, which is revoked"; return 1 ;;
    e) echo "signed by key $primary, which has expired"; return 1 ;;
  esac
  if [ "${validity#* }" != 0 ] && [ "${validity#* }" -le "$(date +%s)" ]; then echo "signed by key $primary, which has expired"; return 1; fi
  if [ -n "$rebuilders" ] && ! grep -qx "$primary" <<<"$rebuilders"; then
    echo "signed by key $primary, which is not one of your rebuilders"; return 1
  fi
  [ "$(head -n 1 <<<"$text")" = "Format: brevio rebuild statement 1" ] || { echo "not a brevio rebuild statement"; return 1; }
  buildinfo=$(cd "$release" && echo brevio-*.buildinfo)
  [ "$(statement_field "$text" Release)" = "${buildinfo%.buildinfo}" ] ||
    { echo "a statement on $(shown "$(statement_field "$text" Release)"), not ${buildinfo%.buildinfo}"; return 1; }
  got=$(awk '/^Files:$/ { on = 1; next } on && /^ / { print $2, $1; next } { on = 0 }' <<<"$text" | sort)
  want=$(while IFS= read -r f; do echo "$f $(statement_sum "$release/$f")"; done < <(statement_files "$release") | sort)
  if [ "$got" != "$want" ]; then
    f=$(join -a 1 -a 2 -e none -o 0,1.2,2.2 <(echo "$want") <(echo "$got") | awk '$2 != $3 { print $1 }' | paste -sd' ')
    echo "its sums are not those of the release's files: $(shown "$f")"
    return 1
  fi
  [ "$(statement_field "$text" Buildinfo-SHA256)" = "$(sha256sum <"$release/$buildinfo" | cut -d' ' -f1)" ] ||
    { echo "its .buildinfo is not this release's"; return 1; }
  [ "$(statement_field "$text" SHA256SUMS-SHA256)" = "$(sha256sum <"$release/SHA256SUMS" | cut -d' ' -f1)" ] ||
    { echo "its SHA256SUMS is not this release's"; return 1; }
  echo "$primary $(shown "$(statement_field "$text" Rebuilder)")"
}
