# shellcheck shell=bash disable=SC2034 # sets what the tests use
# What the repository's tests share (sourced, not run). Each runs as root:
#
#   TEST.sh WORK [ARG...]
#
# WORK holds the minbase roots' tarballs (lay_roots.sh) and the releases
# and publications that releases.sh makes (WORK/releases); a test works in
# a folder of its own there, WORK/<its name>, made anew. Its keyrings, and
# the roots where dnf and zypper keep theirs, lie in a short folder of its
# own: gpg-agent makes its socket in the keyring's folder where there is
# no /run/user/<uid>, and a socket's name has at most 107 bytes, however
# deep WORK lies. Its server and its gpg daemons end with it.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "repository test: failed: $BASH_COMMAND (line $LINENO)"' ERR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
. "$top/packaging/release/shared/targets.sh"
. "$top/packaging/release/shared/signing_key.sh"
. "$top/packaging/gpg_agents.sh"
export LC_ALL=C.UTF-8
say() { echo "repository test: $*"; }
fail() { echo "repository test: $*"; exit 1; }
repository=$top/packaging/repository/repository.sh
[ -n "${1:-}" ] || { echo "usage: $(basename "$0") WORK ..."; exit 2; }
mkdir -p "$1"
base=$(cd "$1" && pwd)
work=$base/${test_name:-$(basename "$0" .sh)}
rm -rf "$work"
mkdir -p "$work"
short=$(mktemp -d /tmp/brevio.XXXXXX)
server_pid=""
finish() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  stop_gpg_agents "$short" "$work"
  rm -rf "$short"
}
trap finish EXIT

# The server, on loopback only, on PORT or on one the kernel picks; serve
# puts a tree at $url. $work/hook, while it exists, is a publication that
# lands while a client updates.
start_server() { # [PORT]
  mkdir -p "$work/serve"
  rm -f "$work/hook" "$work/hook.running" "$work/port"
  /usr/bin/python3 "$top/packaging/loopback_server.py" ${1:+--port "$1"} "$work/serve" "$work/hook" >"$work/port" 2>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port")
  [ -n "$port" ] || fail "the server did not start: $(cat "$work/server.log")"
  url=http://127.0.0.1:$port/repo
  say "serving $work/serve on $url"
}
serve() { ln -sfn "$1" "$work/serve/repo"; } # TREE

# A keyring in the short folder with the secret part of KEY from FROM (the
# caller's keyring if empty).
new_keyring() { # NAME FROM KEY
  local home=$short/gnupg-$1
  mkdir -m 0700 "$home"
  GNUPGHOME=${2:-${GNUPGHOME:-$HOME/.gnupg}} gpg --batch --export-secret-keys "$3" | GNUPGHOME=$home gpg --batch --import 2>/dev/null
  echo "$home"
}
new_key() { # KEYRING NAME ALGO EXPIRY [GPG OPTION...]
  local home=$1 name=$2 algo=$3 expiry=$4
  shift 4
  GNUPGHOME=$home gpg --batch --passphrase '' "$@" --quick-gen-key "$name <$name@brevio.example>" "$algo" sign "$expiry" 2>/dev/null
  GNUPGHOME=$home fingerprint_of "<$name@brevio.example>"
}
# The primary keys' fingerprints in KEYFILE, one a line.
fingerprints() { keyfile_fingerprints "$1" | sort; } # KEYFILE

# The release that the caller names, given_release, its version, and the
# key that signed it, BREVIO_SIGNING_KEY, whose secret part the caller's
# keyring holds.
caller_release() { # FOLDER
  given_release=$(cd "$1" && pwd)
  key=${BREVIO_SIGNING_KEY:?must name the key that signed RELEASE}
  key=${key^^}
  version=$(cd "$given_release" && ls brevio-*.tar.gz)
  version=${version#brevio-}
  version=${version%.tar.gz}
}

# The releases and publications that releases.sh made, and a copy of their
# keyring of the test's own, ROTATION: the first key (the caller's, which
# signed the first release) and the second, which takes its place.
use_releases() {
  releases=$base/releases
  [ -s "$releases/releases.env" ] || fail "no releases in $releases: run releases.sh first"
  key_a="" key_b="" version="" next="" third="" repo_url="" moved_url=""
  # shellcheck source=/dev/null
  . "$releases/releases.env"
  ROTATION=$short/gnupg-rotation
  cp -a "$releases/gnupg-rotation" "$ROTATION"
  release=$releases/plain/brevio-$version
  next_release=$releases/plain/brevio-$next
  third_release=$releases/plain/brevio-$third
}

# A release folder's SHA256SUMS written anew and signed by KEY of KEYRING,
# as a maintainer would have signed it.
resign_sums() { write_sums "$1" && GNUPGHOME=$2 sign_detached "$3" "$1/SHA256SUMS"; } # FOLDER KEYRING KEY

# A copy of RELEASE without its kept package files (some 600 MB), as
# releases made before they were kept are, signed again by KEY.
without_kept() { # RELEASE OUT KEYRING KEY
  rm -rf "$2"
  mkdir -p "$(dirname "$2")"
  cp -a "$1" "$2"
  rm "$2"/brevio-*.buildroot
  resign_sums "$2" "$3" "$4"
}

# Publishes RELEASE into $work/repo for URL, writing LOG, with the keys of
# ROTATION: KEYS are those users trust, SIGNER signs.
publish() { # KEYS SIGNER URL RELEASE LOG
  GNUPGHOME=$ROTATION BREVIO_ARCHIVE_KEYS=$1 BREVIO_SIGNING_KEY=$2 BREVIO_REPO_URL=$3 "$repository" "$work/repo" "$4" >"$5" 2>&1
}

# The newest brevio-archive-keyring's version in a tree.
keyring_version() { # TREE
  local f v newest=""
  for f in "$1"/deb/pool/main/b/brevio-archive-keyring/*.deb; do
    v=$(dpkg-deb -f "$f" Version)
    if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
  done
  echo "$newest"
}

# Names, kinds, link targets and bytes of every file in a tree.
tree_state() { (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k 2); } # TREE
# Every file that InRelease, the Packages indexes and each repomd.xml name
# is there with its sum, signed by one of the keys in KEYFILE, with every
# VERSION.
whole() { # TREE KEYFILE VERSION...
  /usr/bin/python3 "$here/../check_tree.py" "$1" "$2" "${@:3}" >"$work/whole.log" ||
    fail "$(basename "$1") is not whole for a client: $(paste -sd ' ' "$work/whole.log")"
}

# What the repository command refuses. A refused run publishes nothing: the
# tree it was given stays as it was, byte for byte.
refused() { # WHAT EXPECTED TREE COMMAND...
  local what=$1 expected=$2 tree=$3 before="" out status=0
  shift 3
  [ ! -d "$tree" ] || before=$(tree_state "$tree")
  out=$("$@" 2>&1) || status=$?
  [ $status -ne 0 ] || fail "repository.sh took $what"
  grep -q -- "$expected" <<<"$out" || fail "repository.sh refused $what without saying '$expected': $out"
  if [ -n "$before" ]; then
    [ "$(tree_state "$tree")" = "$before" ] || fail "repository.sh refused $what, but changed $tree"
  else
    [ ! -e "$tree/deb/dists" ] && [ ! -e "$tree/rpm" ] || fail "repository.sh refused $what, but published into $tree"
  fi
  say "repository.sh refuses $what, and publishes nothing"
}

# Another build of a package: the same name and version, other bytes.
another_build() { # DEB OUT
  rm -rf "$work/rebuilt"
  dpkg-deb -R "$1" "$work/rebuilt"
  echo "another build" >>"$work/rebuilt/usr/share/doc/brevio/copyright"
  (cd "$work/rebuilt" && find usr -type f -exec md5sum {} + | sort -k 2 >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -b "$work/rebuilt" "$2" >/dev/null
  rm -rf "$work/rebuilt"
}

# A copy of TREE to tamper with, $work/tamper-NAME.
fresh_copy() { rm -rf "$work/tamper-$1"; cp -a "$2" "$work/tamper-$1"; echo "$work/tamper-$1"; } # NAME TREE
# Signs a copy's Release anew, InRelease and Release.gpg, with KEY of KEYRING.
sign_indexes() { # DISTS KEYRING KEY
  GNUPGHOME=$2 gpg --batch --yes -u "$3!" --clearsign -o "$1/InRelease" "$1/Release"
  GNUPGHOME=$2 gpg --batch --yes -u "$3!" -abs -o "$1/Release.gpg" "$1/Release"
}

# rpm -K with the one key KEYFILE holds.
rpm_signed_by() { # KEYFILE RPM
  local db
  db=$work/rpmdb-$(basename "$1")
  [ -d "$db" ] || { rpm --dbpath "$db" --initdb && rpm --dbpath "$db" --import "$1"; }
  grep -q 'digests signatures OK$' <<<"$(rpm --dbpath "$db" -K "$2" 2>&1)"
}
