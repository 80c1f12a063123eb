# shellcheck shell=bash
# The signing key's checks, shared by release.sh and repository.sh (sourced,
# not run). RHEL 7's and 8's rpm verify RSA and DSA signatures but not
# EdDSA, and RHEL 9 refuses SHA-1: the key must be RSA of 2048 bits or
# more, and everything is signed with SHA-512.
signing_digest=SHA512

# Prints why KEY cannot sign, or nothing when it can.
signing_key_problem() { # KEY
  local key=$1 primary
  [[ $key =~ ^([0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})$ ]] || { echo "BREVIO_SIGNING_KEY must be a key's whole fingerprint"; return; }
  primary=$(gpg --batch --with-colons --list-secret-keys "$key" 2>/dev/null | awk -F: '$1 == "sec" && !seen++ { print $3, $4 }')
  [ -n "$primary" ] || { echo "no secret key $key in the keyring"; return; }
  read -r bits algo <<<"$primary"
  # OpenPGP public-key algorithms 1 to 3 are RSA.
  case $algo in
    1 | 2 | 3) [ "$bits" -ge 2048 ] || echo "key $key is RSA of $bits bits: RHEL and Fedora's rpm want 2048 or more" ;;
    *) echo "key $key is not RSA (OpenPGP algorithm $algo): RHEL 7's and 8's rpm verify only RSA and DSA signatures, and DSA keys are too short or refused elsewhere; make an RSA key of 3072 bits" ;;
  esac
}

# FOLDER/SHA256SUMS over every file of a release folder, aur/ and termux/ too,
# but the sums and their signature, and the rebuilders' statements in
# rebuilds/, each signed by its own rebuilder.
write_sums() { # FOLDER
  local files
  files=$(cd "$1" && find . -path ./rebuilds -prune -o -type f ! -name SHA256SUMS ! -name SHA256SUMS.asc -printf '%P\n' | sort) || return 1
  (cd "$1" && xargs -d '\n' sha256sum -- <<<"$files" >SHA256SUMS)
}

# Detached armoured signature FILE.asc, checked at once.
sign_detached() { # KEY FILE
  gpg --batch --yes --local-user "$1!" --digest-algo "$signing_digest" --armor --detach-sign --output "$2.asc" "$2"
  gpg --batch --verify "$2.asc" "$2" 2>/dev/null
}

# rpmsign with this key. Debian's rpm names /usr/bin/gpg2, which Debian
# does not ship. Where rpmsign can, it adds the header-and-payload
# signature too, the only kind that rpm before 4.14 (RHEL 7) made itself.
rpm_sign() { # KEY RPM...
  local key=$1 v3=() log; shift
  # (Not piped into grep -q: rpmsign could die of SIGPIPE behind it.)
  if grep -q -- --rpmv3 <<<"$(rpmsign --help 2>/dev/null)"; then v3=(--rpmv3); fi
  # rpmsign warns on every file when stdin is no terminal: the output is
  # shown only when it fails.
  log=$(rpmsign --define "__gpg $(command -v gpg)" --define "_gpg_name $key!" \
    --define "_gpg_digest_algo ${signing_digest,,}" "${v3[@]}" --addsign "$@" 2>&1 </dev/null) ||
    { printf '%s\n' "$log" >&2; return 1; }
}

# Prints why KEY cannot be one of the keys that users trust (a public key
# in the keyring suffices), or nothing when it can.
archive_key_problem() { # KEY
  local key=$1 primary validity bits algo expires
  [[ $key =~ ^([0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})$ ]] || { echo "$key is not a key's whole fingerprint"; return; }
  primary=$(gpg --batch --with-colons --list-keys "$key" 2>/dev/null | awk -F: '$1 == "pub" && !seen++ { print $2, $3, $4, ($7 == "" ? 0 : $7) }')
  [ -n "$primary" ] || { echo "key $key is not in the keyring"; return; }
  read -r validity bits algo expires <<<"$primary"
  case $algo in
    1 | 2 | 3) [ "$bits" -ge 2048 ] || { echo "key $key is RSA of $bits bits: RHEL and Fedora's rpm want 2048 or more"; return; } ;;
    *) echo "key $key is not RSA (OpenPGP algorithm $algo): RHEL 7's and 8's rpm verify only RSA and DSA signatures"; return ;;
  esac
  case $validity in
    r) echo "key $key is revoked" ;;
    e) echo "key $key expired on $(date -u -d "@$expires" +%F)" ;;
    *) if [ "$expires" -ne 0 ] && [ "$expires" -le "$(date +%s)" ]; then echo "key $key expired on $(date -u -d "@$expires" +%F)"; fi ;;
  esac
}

# The time KEY's primary key expires, in seconds since the epoch, or 0.
key_expiry() { # KEY
  gpg --batch --with-colons --list-keys "$1" 2>/dev/null | awk -F: '$1 == "pub" && !seen++ { print ($7 == "" ? 0 : $7) }'
}

# The primary keys' whole fingerprints in an exported KEYFILE, in capitals,
# one a line, in the file's order.
keyfile_fingerprints() { # KEYFILE
  gpg --batch --with-colons --show-keys "$1" 2>/dev/null |
    awk -F: '$1 == "pub" { p = 1; next } $1 == "fpr" && p { print toupper($10); p = 0 }'
}

# KEY's whole fingerprint, in capitals, as the keyring gives it.
fingerprint_of() { # KEY
  gpg --batch --with-colons --list-keys "$1" 2>/dev/null | awk -F: '$1 == "fpr" && !seen++ { print toupper($10) }'
}
