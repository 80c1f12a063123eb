# shellcheck shell=bash
# How repository.sh writes into a tree that clients may be reading
# (sourced, not run): one publication at a time, each file by rename, the
# top files in a second of their own, and the copies of the last
# publications' top files kept. It reads repository.sh's $tmp, $repo and
# $kept_publications, and its say and fail.
# shellcheck disable=SC2154 # repository.sh's variables, which it names above

# One publication at a time: two would write the same temporary names and
# indexes. The lock is the kernel's, on an open file, so it ends with the
# process that holds it, however that ends.
take_lock() { # REPO
  local repo=$1
  wait_limit=${BREVIO_REPOSITORY_WAIT:-600}
  [[ $wait_limit =~ ^[0-9]+$ ]] || fail "BREVIO_REPOSITORY_WAIT is not a number of seconds: $wait_limit"
  exec {lock}>>"$repo/.lock"
  if ! flock --exclusive --nonblock "$lock"; then
    say "$repo: another publication is running; waiting for it to end (up to $wait_limit s, BREVIO_REPOSITORY_WAIT)"
    flock --exclusive --wait "$wait_limit" "$lock" ||
      fail "$repo: another publication was still running after $wait_limit s: nothing published"
  fi
}

# Puts FILE in place as DEST by rename, from a temporary name beside DEST,
# so that no client ever sees it half written.
put() { cp "$1" "$(dirname "$2")/.$(basename "$2").new" && mv "$(dirname "$2")/.$(basename "$2").new" "$2"; } # FILE DEST
# Removes the files under DIR that find's TESTs pick and whose names are
# not in KEPT, a sorted list.
drop_unnamed() { # KEPT DIR TEST...
  local kept=$1 dir=$2
  shift 2
  find "$dir" "$@" -type f -printf '%f %p\n' | sort >"$tmp/candidates"
  join -v 1 "$tmp/candidates" "$kept" | cut -d' ' -f2- | xargs -r -d '\n' rm --
}

# Clients ask for the top files with If-Modified-Since, which HTTP servers
# answer to the second: a new InRelease or repomd.xml made in the same
# second as the one it replaces would be answered "304 Not Modified" and
# never fetched: what follows is written after that second, in $stamp.
after_last_second() {
  local latest f mtime
  latest=0
  for f in "$repo/deb/dists/stable/InRelease" "$repo"/rpm/*/repodata/repomd.xml; do
    [ -e "$f" ] || continue
    mtime=$(stat -c %Y "$f")
    [ "$mtime" -le "$latest" ] || latest=$mtime
  done
  while [ "$(date +%s)" -le "$latest" ]; do sleep 0.1; done
  stamp=$(date +%s)
}

# Keeps the newest copies of a published top file in HISTORY, the one just
# published included, and writes their names to LIST.
remember() { # FILE HISTORY LIST
  mkdir -p "$2"
  cp "$1" "$2/$stamp"
  (cd "$2" && ls | sort -n | head -n -$kept_publications | xargs -r rm --)
  find "$2" -type f | sort >"$3"
}
