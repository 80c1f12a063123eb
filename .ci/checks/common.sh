# shellcheck shell=bash
# Sourced by every check: strict mode, the checkout as the working folder,
# the settings CI builds with, and what the fixtures left in the work folder
# (BREVIO_CI_WORK, the checks' build folder's work/, set by ctest): the
# throwaway keys, the maintainer user's folders.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
work=${BREVIO_CI_WORK:?run the checks with ctest (docs/building.md)}
mkdir -p "$work"
. packaging/gpg_agents.sh
export DEBIAN_FRONTEND=noninteractive
# Warnings are errors here, and the tests that need namespaces may not skip.
export CXXFLAGS=-Werror
export BREVIO_REQUIRE_NAMESPACES=1
# What keys.env, maintainer.env and second_release.env set, once their
# fixtures are made.
# shellcheck disable=SC2034 # (for the checks that source this file)
rebuilder_one="" rebuilder_two=""
maintainer="" maintainer_home="" maintainer_work="" maintainer_checkout=""
if [ -f "$work/keys.env" ]; then . "$work/keys.env"; fi
if [ -f "$work/maintainer.env" ]; then . "$work/maintainer.env"; fi
# The second release (second_release.sh), once it is made.
# shellcheck disable=SC2034 # (for the checks that source this file)
second_release=""
if [ -f "$work/second_release.env" ]; then . "$work/second_release.env"; fi
# The release that the release check made, once it is there.
release=$(echo build-release/brevio-*/)
release=${release%/}

# COMMAND in an environment that a maintainer's workstation or a CI runner
# may hand the checks: TMPDIR a folder that every user may write, each
# variable that the C library's loader removes from a process whose real
# and effective users differ set to a harmless value, and a home, keyring,
# runtime folder, CDPATH, umask and locale of the caller's. What the tests mean
# to run must not depend on any of it.
in_a_callers_environment() { # COMMAND...
  local caller status=0
  caller=$(mktemp -d) && chmod 0755 "$caller"
  mkdir -m 1777 "$caller/tmp"
  mkdir -m 0700 "$caller/home" "$caller/home/.gnupg" "$caller/run"
  mkdir "$caller/lib"
  (
    umask 0027
    export TMPDIR="$caller/tmp" HOME="$caller/home" GNUPGHOME="$caller/home/.gnupg" \
      XDG_RUNTIME_DIR="$caller/run" CDPATH=".:$caller" LANG=de_DE.UTF-8 \
      LD_LIBRARY_PATH="$caller/lib" LD_ORIGIN_PATH="$caller/lib" LD_PRELOAD="" LD_DEBUG="" \
      TZDIR=/usr/share/zoneinfo LOCPATH=/usr/lib/locale NLSPATH="$caller/lib/%N" \
      LOCALDOMAIN=example.invalid HOSTALIASES=/dev/null RES_OPTIONS=attempts:2 RESOLV_HOST_CONF=/dev/null \
      MALLOC_ARENA_MAX=8 MALLOC_TRACE="" GLIBC_TUNABLES=glibc.malloc.tcache_count=7
    "$@"
  ) || status=$?
  stop_gpg_agents "$caller/home/.gnupg"
  rm -rf "$caller"
  return "$status"
}

# One processor of those this run may use (taskset's, a cpuset's): the
# last, so that on most machines it is not processor 0.
one_processor() {
  taskset -pc $$ | sed 's/.*[^0-9]//'
}

# The tests that depend on optional tools must all have been there.
must_register() { # BUILD TEST...
  local build=$1 registered t; shift
  registered=$(ctest --test-dir "$build" -N)
  for t in "$@"; do
    grep -q ": $t\$" <<<"$registered" || { echo "CI: test $t was not registered in $build"; exit 1; }
  done
}

# COMMAND holding the machine's lock of CI runs (.ci/install.sh): for what
# runs side by side would otherwise both change, the users and their ids.
with_machine_lock() { # COMMAND...
  mkdir -p /run/lock
  { flock 9 && "$@"; } 9>/run/lock/brevio-ci.lock
}

# A new line in /etc/subuid and /etc/subgid for USER, above every range
# already given out, unless USER has one.
give_subordinate_ids() { # USER
  with_machine_lock add_subordinate_ids "$1"
}
add_subordinate_ids() { # USER
  local ids start
  for ids in /etc/subuid /etc/subgid; do
    if ! grep -q "^$1:" "$ids" 2>/dev/null; then
      start=$(awk -F: '$2 + $3 > end { end = $2 + $3 } END { print (end > 100000 ? end : 100000) }' "$ids" 2>/dev/null || echo 100000)
      echo "$1:$start:65536" >>"$ids"
    fi
  done
}

# COMMAND as the maintainer user (maintainer_release.sh made it), in their
# environment: a path with a space, another umask, time zone, locale, host
# name and CDPATH, and a developer's build settings; with --net, on a machine whose
# network is cut.
as_maintainer() { # [--net] COMMAND
  local net=()
  if [ "$1" = --net ]; then net=(--net); shift; fi
  unshare --uts "${net[@]}" -- bash -c 'echo elsewhere.example >/proc/sys/kernel/hostname &&
    exec setpriv --reuid="$1" --regid="$1" --init-groups env -i PATH=/usr/bin:/bin HOME="$2" \
      GNUPGHOME="$6/gnupg" BREVIO_SIGNING_KEY="$3" TZ=Pacific/Kiritimati LANG=de_DE.UTF-8 LC_ALL=fr_FR.UTF-8 \
      TMPDIR="$6/tmp" CDPATH=".:$2" CFLAGS="-O0 -g3" CXXFLAGS="-O0 -g3 -fno-stack-protector" LDFLAGS="-Wl,-s" \
      CMAKE_GENERATOR=Ninja MAKEFLAGS="-j1 --no-print-directory" \
      bash -c "umask 077 && cd \"\$1\" && $5" _ "$4"' \
    _ "$maintainer" "$maintainer_home" "$BREVIO_SIGNING_KEY" "$maintainer_checkout" "$1" "$maintainer_work"
}
