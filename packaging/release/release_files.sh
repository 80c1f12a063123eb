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

# Checks RELEASE's SHA256SUMS.asc with the caller's keyring: prints the
# signer's fingerprint, or says why it is not a good signature on stderr
# and fails.
release_signer() { # RELEASE
  local release=$1 status verified=0 key
  [ -f "$release/SHA256SUMS" ] || { echo "$release has no SHA256SUMS" >&2; return 1; }
  [ -f "$release/SHA256SUMS.asc" ] || { echo "$release has no SHA256SUMS.asc: an unsigned release cannot be checked" >&2; return 1; }
  status=$(gpg --batch --status-fd 1 --verify "$release/SHA256SUMS.asc" "$release/SHA256SUMS" 2>/dev/null) || verified=$?
  if [ -n "$(gpg_said BADSIG "$status")" ]; then
    echo "SHA256SUMS.asc is a bad signature by $(gpg_said BADSIG "$status"): SHA256SUMS was changed after it was signed" >&2
    return 1
  elif [ -n "$(gpg_said NO_PUBKEY "$status")" ]; then
    echo "SHA256SUMS.asc is signed by key $(gpg_said NO_PUBKEY "$status"), which is not in your keyring: import the maintainers' key and check its fingerprint (README: Checking the key)" >&2
    return 1
  fi
  key=$(awk '$1 == "[GNUPG:]" && $2 == "VALIDSIG" { print $NF; exit }' <<<"$status")
  [ "$verified" -eq 0 ] && [ -n "$(gpg_said GOODSIG "$status")" ] && [ -n "$key" ] ||
    { echo "SHA256SUMS.asc is not a good signature by a key in your keyring (gpg --verify SHA256SUMS.asc SHA256SUMS tells more)" >&2; return 1; }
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

# The files of RELEASE that a rebuild statement gives the sums of: every
# file that SHA256SUMS lists but the signatures.
statement_files() { awk '$2 !~ /\.asc$/ { print $2 }' "$1/SHA256SUMS"; } # RELEASE

# The text of a rebuild statement on RELEASE, with the sums of REBUILT's
# files (the rebuilt folder, or the release itself), by REBUILDER.
statement_text() { # RELEASE REBUILT REBUILDER
  local release=$1 rebuilt=$2 buildinfo f
  buildinfo=$(cd "$release" && echo brevio-*.buildinfo)
  [ -f "$release/$buildinfo" ] || { echo "$release has no .buildinfo" >&2; return 1; }
  echo "Format: brevio rebuild statement 1"
  echo "Release: ${buildinfo%.buildinfo}"
  echo "Version: $(awk '$1 == "Version:" { print $2; exit }' "$release/$buildinfo")"
  echo "Buildinfo-SHA256: $(sha256sum <"$release/$buildinfo" | cut -d' ' -f1)"
  echo "SHA256SUMS-SHA256: $(sha256sum <"$release/SHA256SUMS" | cut -d' ' -f1)"
  echo "Rebuilder: $3"
  echo "Date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "Files:"
  while IFS= read -r f; do
    [ -f "$rebuilt/$f" ] || { echo "$rebuilt has no $f" >&2; return 1; }
    echo " $(statement_sum "$rebuilt/$f") $f"
  done < <(statement_files "$release")
}

# Writes OUT, the statement on RELEASE with REBUILT's sums, clearsigned by
# KEY (a whole fingerprint), whose first user ID names the rebuilder.
write_statement() { # KEY RELEASE REBUILT OUT
  local key=$1 rebuilder
  rebuilder=$(gpg --batch --with-colons --list-keys "$key" 2>/dev/null | awk -F: '$1 == "uid" { print $10; exit }')
  [ -n "$rebuilder" ] || rebuilder=$key
  statement_text "$2" "$3" "$rebuilder" >"$4.text" || { rm -f "$4.text"; return 1; }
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
    { echo "a statement on $(statement_field "$text" Release), not ${buildinfo%.buildinfo}"; return 1; }
  got=$(awk '/^Files:$/ { on = 1; next } on && /^ / { print $2, $1; next } { on = 0 }' <<<"$text" | sort)
  want=$(while IFS= read -r f; do echo "$f $(statement_sum "$release/$f")"; done < <(statement_files "$release") | sort)
  if [ "$got" != "$want" ]; then
    f=$(join -a 1 -a 2 -e none -o 0,1.2,2.2 <(echo "$want") <(echo "$got") | awk '$2 != $3 { print $1 }' | paste -sd' ')
    echo "its sums are not those of the release's files: $f"
    return 1
  fi
  [ "$(statement_field "$text" Buildinfo-SHA256)" = "$(sha256sum <"$release/$buildinfo" | cut -d' ' -f1)" ] ||
    { echo "its .buildinfo is not this release's"; return 1; }
  [ "$(statement_field "$text" SHA256SUMS-SHA256)" = "$(sha256sum <"$release/SHA256SUMS" | cut -d' ' -f1)" ] ||
    { echo "its SHA256SUMS is not this release's"; return 1; }
  echo "$primary $(statement_field "$text" Rebuilder)"
}
