# shellcheck shell=bash
# How a release's files and a rebuilder's statement on them are checked
# (sourced, not run), by packaging/release/rebuilders/verify.sh and
# add_statement.sh in a checkout, with the rules by which brevio-verify
# (packaging/verify/check.cpp) checks one package on a user's machine: a
# release's signature, the forms in which its files are summed (an .rpm
# without its signature header, a clearsigned file without its armour),
# and whether a statement counts. Needs bash, coreutils, awk, gpg and gpgv.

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

# The files of RELEASE that a rebuild statement gives the sums of: every
# file that SHA256SUMS lists but the signatures.
statement_files() { awk '$2 !~ /\.asc$/ { print $2 }' "$1/SHA256SUMS"; } # RELEASE

# A field of a statement's TEXT.
statement_field() { sed -n "s/^$2: //p" <<<"$1" | head -n 1; } # TEXT NAME

# Whether STATEMENT counts for RELEASE: a good signature, now, by a key that
# is neither expired nor revoked, whose primary key is one of REBUILDERS
# (whole fingerprints, a line each; any key of the keyring where none is
# given), on a statement that names RELEASE, its .buildinfo and its
# SHA256SUMS, and gives, for every one of its files, the sum that the file
# gives. With FILEs, RELEASE need hold only SHA256SUMS and the .buildinfo,
# and the statement must give the sum of each FILE under the name that
# the release gives it (NAME, or FILE's own name): a package checked on
# its own, as apt or dnf downloaded it. Prints "PRIMARY REBUILDER" and
# succeeds, or prints why not and fails.
statement_verdict() { # RELEASE STATEMENT [REBUILDERS] [FILE[=NAME]...]
  local release=$1 statement=$2 rebuilders=${3:-} tmp status primary validity text buildinfo want got f name sum
  shift 2
  [ $# -eq 0 ] || shift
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
  for f in "$@"; do
    name=${f##*=} f=${f%=*}
    [ "$name" != "$f" ] || name=${f##*/}
    sum=$(awk -v n="$name" '$1 == n { print $2; exit }' <<<"$got")
    [ -n "$sum" ] || { echo "it gives no sum for $(shown "$name")"; return 1; }
    [ "$sum" = "$(statement_sum "$f")" ] || { echo "the sum it gives for $(shown "$name") is not this file's: another file than the one rebuilt"; return 1; }
  done
  if [ $# -gt 0 ]; then
    : # The files given were checked; the release's others are not at hand.
  elif want=$(while IFS= read -r f; do echo "$f $(statement_sum "$release/$f")"; done < <(statement_files "$release") | sort)
    [ "$got" != "$want" ]; then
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
