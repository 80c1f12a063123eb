# shellcheck shell=bash
# The roots a release is built in (sourced, not run): a Debian 12 root
# with every tool the release runs, and Debian 11's cross C libraries that
# the binaries link against. Both are laid with mmdebstrap from the archive
# that debian_mirror names, and owned by the caller, root or not, so that
# they are removed and reused like any other build output.
#
# The root is entered in namespaces of its own (user, mount, PID, UTS, IPC
# and network), with pivot_root rather than chroot (inside a chroot the
# kernel refuses the user namespace that makepkg is run in). It sees
# nothing of the machine but /dev, the sysroot at /sysroot and one folder
# at /build; no network; the host name "brevio-build"; a clean environment.

# shellcheck disable=SC2034 # read by the scripts that source this file
build_root_suite=bookworm
build_root_arch=amd64
# makepkg writes the AUR recipe's .SRCINFO, and will not start without pacman.
# shellcheck disable=SC2034 # read by the scripts that source this file
build_root_packages=mount,cmake,make,g++,git,g++-aarch64-linux-gnu,g++-arm-linux-gnueabihf,g++-i686-linux-gnu,g++-powerpc64le-linux-gnu,g++-riscv64-linux-gnu,g++-s390x-linux-gnu,dpkg-dev,rpm,makepkg,pacman-package-manager,xz-utils

# Lays ROOT (a folder) with mmdebstrap's VARIANT of SUITE and PACKAGES
# (comma-separated), unless ROOT.packages says it already holds them, laid
# from the same source. ROOT/.versions lists "name version" for every
# package in it. Prints "reused" or "laid"; the log of a failed laying goes
# to stderr.
#
# ROOT.buildroot lists, "SHA256 SIZE NAME" a line, the files it was laid
# from: every .deb, under the name Debian's pool gives it, and the signed
# InRelease and the Packages index that name them. With KEEP, a folder,
# those files are kept there (one file of a name: other bytes under a name
# already kept are refused); a root is reused only while KEEP holds them.
# With SOURCE, a folder that kept_source made, the root is laid from it
# alone, with no archive reached.
lay_root() { # ROOT SUITE VARIANT PACKAGES [KEEP [SOURCE]]
  local root=$1 suite=$2 variant=$3 packages=$4 keep=${5:-} source=${6:-} mirror hook log origin
  if [ -n "$source" ]; then
    mirror="deb [trusted=yes] copy://$source ./"
    origin="kept $(sha256sum <"$source/Packages" | cut -d' ' -f1)"
  else
    origin=archive
  fi
  if [ -d "$root" ] && [ "$(cat "$root.packages" 2>/dev/null)" = "$(printf '%s\n%s' "$packages" "$origin")" ] &&
    [ -s "$root.buildroot" ] && { [ -z "$keep" ] || kept_in "$keep" <"$root.buildroot"; }; then
    echo reused
    return
  fi
  if [ -z "$source" ]; then
    mirror=$(debian_mirror)
    [ -n "$mirror" ] || { echo "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR" >&2; return 1; }
  fi
  rm -rf "$root" "$root.new" "$root.packages" "$root.buildroot"
  mkdir -p "$root.new"
  log=$root.log
  # The packages and the indexes stay in the root's cache and lists, to be
  # taken out below.
  # shellcheck disable=SC2054 # one option, whose value mmdebstrap splits at the commas
  local skip=(--skip=cleanup/apt/lists,cleanup/apt/cache)
  if [ "$variant" = extract ]; then
    # Nothing is installed, so there is no dpkg database: the versions come
    # from the packages themselves, while they are still there.
    hook=(--extract-hook='for d in "$1"/var/cache/apt/archives/*.deb; do dpkg-deb --show --showformat="\${Package} \${Version}\n" "$d"; done | sort >"$1/.versions"')
  else
    hook=(--customize-hook='dpkg-query --admindir="$1/var/lib/dpkg" --show --showformat="\${Package} \${Version}\n" | sort >"$1/.versions"')
    skip+=(--skip=essential/unlink)
  fi
  # As a tarball on a pipe, unpacked without its owners: the caller owns
  # the tree. Device nodes are left out; the root gets the machine's /dev.
  # tar reads on past the end-of-archive blocks (--ignore-zeros) to the end
  # of the pipe: mmdebstrap fails when it cannot write the padding after
  # them. It then sends SIGHUP to its whole process group: in a session of
  # its own, it fails alone, and the step is named.
  : >"$log"
  # As a user, mmdebstrap makes the root in its temporary folder as the
  # user's subordinate root, which cannot enter the user's home (0700): a
  # TMPDIR there, as many developers set it, would stop it. It takes /tmp.
  local unset_tmpdir=()
  [ "$(id -u)" -eq 0 ] || unset_tmpdir=(-u TMPDIR)
  # Laying takes a minute or more: a line on standard error every ten
  # seconds says how far it is (and ends with this shell, however it ends).
  local ticker status=0
  # (Its sleep is stopped with it: a sleep left running would hold the
  # caller's pipes open for up to ten seconds.)
  (
    started=$SECONDS sleeper=""
    trap 'kill $sleeper 2>/dev/null; exit 0' TERM
    while kill -0 $$ 2>/dev/null; do
      sleep 10 >/dev/null 2>&1 &
      sleeper=$!
      wait "$sleeper"
      echo "laying the $suite root ($variant): $(du -sm "$root.new" 2>/dev/null | cut -f1) MB in $((SECONDS - started)) s" >&2
    done
  ) >/dev/null &
  ticker=$!
  setsid --wait env "${unset_tmpdir[@]}" mmdebstrap --variant="$variant" --architectures="$build_root_arch" --include="$packages" \
    "${skip[@]}" "${hook[@]}" "$suite" - "$mirror" 2>>"$log" |
    tar -x --ignore-zeros --no-same-owner --preserve-permissions --exclude='./dev/*' -C "$root.new" -f - 2>>"$log" || status=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "mmdebstrap could not lay $suite ($variant) from $mirror" >&2
    return 1
  fi
  [ -s "$root.new/.versions" ] || { echo "the $suite root lists no packages" >&2; return 1; }
  take_root_files "$root.new" "$suite" "$keep" "$source" >"$root.buildroot.new" || return 1
  mkdir -p "$root.new/sysroot" "$root.new/build"
  mv "$root.new" "$root"
  mv "$root.buildroot.new" "$root.buildroot"
  printf '%s\n%s\n' "$packages" "$origin" >"$root.packages"
  echo laid
}

# Whether KEEP holds every file of the "SHA256 SIZE NAME" lines on stdin,
# of that size.
kept_in() { # KEEP
  local size name
  while read -r _ size name; do
    [ "$(stat -c %s "$1/$name" 2>/dev/null)" = "$size" ] || return 1
  done
}

# Takes out of a root just laid the .deb files of its apt cache and the
# indexes of its apt lists (from SOURCE, where it was laid from one, the
# indexes that SOURCE kept), into KEEP where given, and prints their
# "SHA256 SIZE NAME" lines. The root is left as mmdebstrap leaves it.
take_root_files() { # ROOT SUITE KEEP SOURCE
  local root=$1 suite=$2 keep=$3 source=$4 deb fields package version arch list date f files=() names=()
  for deb in "$root"/var/cache/apt/archives/*.deb; do
    [ -f "$deb" ] || continue
    fields=$(dpkg-deb --show --showformat='${Package} ${Version} ${Architecture}' "$deb") || return 1
    read -r package version arch <<<"$fields"
    # The pool's name: the version without its epoch.
    files+=("$deb") names+=("${package}_${version#*:}_$arch.deb")
  done
  [ ${#files[@]} -eq "$(wc -l <"$root/.versions")" ] ||
    { echo "the $suite root holds $(wc -l <"$root/.versions") packages, but its apt cache ${#files[@]}" >&2; return 1; }
  if [ -n "$source" ]; then
    for f in "$source"/indexes/*; do files+=("$f") names+=("$(basename "$f")"); done
  else
    list=$(echo "$root"/var/lib/apt/lists/*_dists_"$suite"_InRelease)
    [ -f "$list" ] || { echo "the $suite root's apt lists hold no InRelease" >&2; return 1; }
    date=$(sed -n 's/^Date: //p' "$list" | head -n 1)
    date=$(date -u -d "$date" +%Y%m%dT%H%M%SZ) || { echo "the $suite InRelease has no Date" >&2; return 1; }
    for f in "$root"/var/lib/apt/lists/*_dists_"$suite"_*; do
      case $f in *_InRelease | *_Packages) files+=("$f") names+=("${suite}_${date}_${f##*_dists_"$suite"_}") ;; esac
    done
  fi
  local i name
  for i in "${!files[@]}"; do
    f=${files[$i]} name=${names[$i]}
    printf '%s %s %s\n' "$(sha256sum <"$f" | cut -d' ' -f1)" "$(stat -c %s "$f")" "$name"
    if [ -n "$keep" ] && [ -z "$source" ]; then
      mkdir -p "$keep"
      if [ -e "$keep/$name" ]; then
        cmp -s "$f" "$keep/$name" || { echo "$keep already holds another $name" >&2; return 1; }
      else
        cp "$f" "$keep/.$name.new" && mv "$keep/.$name.new" "$keep/$name" || return 1
      fi
    fi
  done | sort -k 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  rm -f "$root"/var/cache/apt/archives/*.deb
  find "$root/var/lib/apt/lists" -maxdepth 1 -type f ! -name lock -delete
}

# FILE at DEST, a hard link where others may read it, a copy they may read
# otherwise.
link_or_copy() { # FILE DEST
  if [ "$(stat -c %A "$1" | cut -c 8)" != r ] || ! ln "$1" "$2" 2>/dev/null; then
    cp "$1" "$2" && chmod 0644 "$2"
  fi
}

# Makes DIR a flat apt repository of the kept files of SUITE, from KEPT (a
# folder holding the files that BUILDROOT's "SHA256 SIZE NAME" lines name,
# already checked): the .deb files that SUITE's kept Packages index names,
# a Packages index of their entries as Debian wrote them, each but for the
# file's place, and an unsigned Release naming it; DIR/indexes/ holds
# SUITE's kept InRelease and Packages, taken from INDEXES (KEPT unless
# given: kept_chain's folder of the indexes that Debian's signatures
# vouched for).
# mmdebstrap's subordinate root reads it as a user: it lies outside the
# user's home, and a file others may not read is copied.
kept_source() { # DIR SUITE KEPT BUILDROOT [INDEXES]
  local dir=$1 suite=$2 kept=$3 buildroot=$4 from=${5:-$3} name indexes
  mkdir -p "$dir/indexes"
  chmod 0755 "$dir" "$dir/indexes"
  indexes=$(awk -v suite="$suite" 'index($3, suite "_") == 1 && $3 ~ /_(InRelease|Packages)$/ { print $3 }' "$buildroot")
  grep -q '_InRelease$' <<<"$indexes" && grep -q '_Packages$' <<<"$indexes" ||
    { echo "$(basename "$buildroot") names no InRelease and Packages of $suite" >&2; return 1; }
  while IFS= read -r name; do link_or_copy "$from/$name" "$dir/indexes/$name" || return 1; done <<<"$indexes"
  awk '$3 ~ /\.deb$/ { print $3 }' "$buildroot" >"$dir/.debs"
  local packages_lists
  mapfile -t packages_lists < <(grep '_Packages$' <<<"$indexes")
  (cd "$dir/indexes" && cat -- "${packages_lists[@]}") |
    awk 'NR == FNR { kept[$0] = 1; next }
      { n = split($0, lines, "\n"); file = ""
        for (i = 1; i <= n; i++) if (lines[i] ~ /^Filename: /) { file = lines[i]; sub(/.*\//, "", file) }
        if (!(file in kept) || (file in seen)) next
        seen[file] = 1
        for (i = 1; i <= n; i++) print (lines[i] ~ /^Filename: / ? "Filename: " file : lines[i])
        print "" }' "$dir/.debs" RS= - >"$dir/Packages" || return 1
  [ -s "$dir/Packages" ] || { echo "the kept Packages of $suite name none of the kept .deb files" >&2; return 1; }
  awk '/^Filename: / { print $2 }' "$dir/Packages" | while IFS= read -r name; do
    link_or_copy "$kept/$name" "$dir/$name" || exit 1
  done || return 1
  rm -f "$dir/.debs"
  # mmdebstrap (1.5 and later) takes the essential packages of the suite
  # that a Release names, by its code name.
  { echo "Suite: $suite"
    echo "Codename: $suite"
    echo "Architectures: $build_root_arch"
    echo "SHA256:"
    printf ' %s %s Packages\n' "$(sha256sum <"$dir/Packages" | cut -d' ' -f1)" "$(stat -c %s "$dir/Packages")"
  } >"$dir/Release"
  chmod 0644 "$dir/Packages" "$dir/Release"
}

# Lays the sysroot: the cross C library of every release architecture.
# A link to an absolute path would lead out of the tree, to the machine's
# own files, when the sysroot is used from outside the build root.
lay_sysroot() { # SYSROOT PACKAGES [KEEP [SOURCE]]
  local sysroot=$1 state links link
  # shellcheck disable=SC2154 # release_suite: targets.sh, which the caller sources
  state=$(lay_root "$sysroot" "$release_suite" extract "$2" "${3:-}" "${4:-}") || return 1
  if [ "$state" = laid ]; then
    links=$(find "$sysroot/usr" -type l -lname '/*') || return 1
    while IFS= read -r link; do
      [ -z "$link" ] || ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$(readlink "$link")")" "$link" || return 1
    done <<<"$links"
  fi
  echo "$state"
}

# The packages the sysroot is laid with: libc6-dev-<arch>-cross of every
# release architecture.
sysroot_packages() {
  local row debarch packages=""
  # shellcheck disable=SC2154 # release_targets: targets.sh, which the caller sources
  for row in "${release_targets[@]}"; do
    read -r debarch _ <<<"$row"
    packages+=${packages:+,}libc6-dev-$debarch-cross
  done
  echo "$packages"
}

# Runs COMMAND (with its VAR=value words first, as env takes them) in ROOT,
# with SYSROOT at /sysroot and WORK at /build, as root of a user namespace
# that maps the caller alone.
in_build_root() { # ROOT SYSROOT WORK COMMAND...
  unshare --user --map-root-user --mount --pid --uts --ipc --net --fork --kill-child --propagation private \
    -- bash -euo pipefail -c '
    # (pivot_root is in sbin, which the PATH of users often lacks.)
    PATH=/usr/sbin:/usr/bin:/sbin:/bin
    root=$1 sysroot=$2 work=$3
    shift 3
    mount --rbind "$root" "$root"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount --bind "$sysroot" "$root/sysroot"
    mount --bind "$work" "$root/build"
    cd "$root"
    pivot_root . mnt
    umount -l /mnt
    hostname brevio-build
    cd /build
    umask 022
    exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/build LC_ALL=C TZ=UTC "$@"
  ' _ "$@"
}
