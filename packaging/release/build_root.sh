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

build_root_suite=bookworm
build_root_arch=amd64
# makepkg writes the AUR recipe's .SRCINFO, and will not start without pacman.
build_root_packages=mount,cmake,make,g++,git,g++-aarch64-linux-gnu,g++-arm-linux-gnueabihf,g++-i686-linux-gnu,g++-powerpc64le-linux-gnu,g++-riscv64-linux-gnu,g++-s390x-linux-gnu,dpkg-dev,rpm,makepkg,pacman-package-manager,xz-utils

# Lays ROOT (a folder) with mmdebstrap's VARIANT of SUITE and PACKAGES
# (comma-separated), unless ROOT.packages says it already holds them.
# ROOT/.versions lists "name version" for every package in it. Prints
# "reused" or "laid"; the log of a failed laying goes to stderr.
lay_root() { # ROOT SUITE VARIANT PACKAGES
  local root=$1 suite=$2 variant=$3 packages=$4 mirror hook log
  if [ -d "$root" ] && [ "$(cat "$root.packages" 2>/dev/null)" = "$packages" ]; then
    echo reused
    return
  fi
  mirror=$(debian_mirror)
  [ -n "$mirror" ] || { echo "no Debian archive among apt's sources; set BREVIO_DEBIAN_MIRROR" >&2; return 1; }
  rm -rf "$root" "$root.new" "$root.packages"
  mkdir -p "$root.new"
  log=$root.log
  if [ "$variant" = extract ]; then
    # Nothing is installed, so there is no dpkg database: the versions come
    # from the packages themselves, while they are still there.
    hook=(--extract-hook='for d in "$1"/var/cache/apt/archives/*.deb; do dpkg-deb --show --showformat="\${Package} \${Version}\n" "$d"; done | sort >"$1/.versions"')
  else
    hook=(--customize-hook='dpkg-query --admindir="$1/var/lib/dpkg" --show --showformat="\${Package} \${Version}\n" | sort >"$1/.versions"')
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
  if ! setsid --wait env "${unset_tmpdir[@]}" mmdebstrap --variant="$variant" --architectures="$build_root_arch" --include="$packages" \
      "${hook[@]}" "$suite" - "$mirror" 2>>"$log" |
      tar -x --ignore-zeros --no-same-owner --preserve-permissions --exclude='./dev/*' -C "$root.new" -f - 2>>"$log"; then
    tail -n 40 "$log" >&2
    echo "mmdebstrap could not lay $suite ($variant) from $mirror" >&2
    return 1
  fi
  [ -s "$root.new/.versions" ] || { echo "the $suite root lists no packages" >&2; return 1; }
  mkdir -p "$root.new/sysroot" "$root.new/build"
  mv "$root.new" "$root"
  echo "$packages" >"$root.packages"
  echo laid
}

# Lays the sysroot: the cross C library of every release architecture.
# A link to an absolute path would lead out of the tree, to the machine's
# own files, when the sysroot is used from outside the build root.
lay_sysroot() { # SYSROOT PACKAGES
  local sysroot=$1 state links link
  state=$(lay_root "$sysroot" "$release_suite" extract "$2") || return 1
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
