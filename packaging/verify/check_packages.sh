#!/usr/bin/env bash
# Checks brevio-verify's packages: lintian on each .deb, rpmlint by
# Fedora's policy on each .rpm, the manual page with mandoc, and that each
# holds the program (linking the C library alone), its checker and
# library and its package manager's gate (dpkg's hook; rpm's plugin,
# linking the C library alone), and the .deb dpkg's settings as a link
# that goes with the package. A signed .rpm is checked against
# BREVIO_RPM_KEY, as packaging/rpm/check_package.sh checks brevio's.
#
#   packaging/verify/check_packages.sh DEB... RPM...
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "brevio-verify packages: $*" >&2; exit 1; }
debs=() rpms=()
for f in "$@"; do
  case $f in
    *.deb) debs+=("$f") ;;
    *.rpm) rpms+=("$f") ;;
    *) fail "usage: check_packages.sh DEB... RPM..." ;;
  esac
  [ -f "$f" ] || fail "no $f"
done
[ ${#debs[@]} -ge 1 ] && [ ${#rpms[@]} -ge 1 ] || fail "usage: check_packages.sh DEB... RPM..."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
trap 'echo "brevio-verify packages: failed: $BASH_COMMAND (line $LINENO)" >&2' ERR
# The shared objects that the ELF file FILE needs, but the loader (the C
# library's stack guard is the loader's on some ports, such as AArch64):
# the C library alone, and libdl where dlopen is still there.
links_libc_alone() { # FILE
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -Ev '^ld(64)?[-.]' | sort | paste -sd' ')
  [[ $needed =~ ^libc\.so\.6( libdl\.so\.2)?$ ]] || { echo "$needed"; return 1; }
}
# rpm's database for this check alone, through ~/.rpmmacros so that
# rpmlint reads it, holding BREVIO_RPM_KEY, the signer's armoured public
# key, where the package is signed: an unknown key is a fault to both.
mkdir -p "$tmp/home"
echo "%_dbpath $tmp/rpmdb" >"$tmp/home/.rpmmacros"
HOME=$tmp/home rpm --initdb 2>/dev/null || fail "rpm --initdb failed"
if [ -n "${BREVIO_RPM_KEY:-}" ]; then
  HOME=$tmp/home rpm --import "$BREVIO_RPM_KEY" 2>/dev/null || fail "rpm could not import $BREVIO_RPM_KEY"
fi
for deb in "${debs[@]}"; do
  report=$(lintian --fail-on warning,error --display-level '>=info' "$deb" 2>&1) ||
    { printf '%s\n' "$report" >&2; fail "$(basename "$deb") fails lintian"; }
  # Each package holds what it means to and nothing else (no file left
  # over from making it): every file and link, folders aside.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$tmp/deb-files"
  printf '%s\n' ./etc/apt/apt.conf.d/50brevio-verify ./etc/dpkg/dpkg.cfg.d/brevio-verify ./usr/bin/brevio-verify \
    ./usr/share/brevio-verify/apt.conf ./usr/share/brevio-verify/dpkg.cfg \
    ./usr/share/doc/brevio-verify/changelog.gz ./usr/share/doc/brevio-verify/copyright \
    ./usr/share/lintian/overrides/brevio-verify ./usr/share/man/man1/brevio-verify.1.gz | sort >"$tmp/deb-want"
  diff -u "$tmp/deb-want" "$tmp/deb-files" >&2 || fail "$(basename "$deb") holds other files than it should (+ more, - missing)"
  # A link that goes with the package: a conffile would stay after a
  # removal and have dpkg run a hook that is gone.
  grep -q ' ./etc/dpkg/dpkg.cfg.d/brevio-verify -> /usr/share/brevio-verify/dpkg.cfg$' <<<"$(dpkg-deb -c "$deb")" ||
    fail "$(basename "$deb") does not link dpkg's settings from /usr/share/brevio-verify/dpkg.cfg"
  grep -q ' ./etc/apt/apt.conf.d/50brevio-verify -> /usr/share/brevio-verify/apt.conf$' <<<"$(dpkg-deb -c "$deb")" ||
    fail "$(basename "$deb") does not link apt's settings from /usr/share/brevio-verify/apt.conf"
  rm -rf "$tmp/deb-root"
  dpkg-deb -x "$deb" "$tmp/deb-root"
  needed=$(links_libc_alone "$tmp/deb-root/usr/bin/brevio-verify") || fail "$(basename "$deb"): brevio-verify links $needed, not the C library alone"
done
for rpm in "${rpms[@]}"; do
  rm -rf "$tmp/rpm-root"
  report=$(HOME=$tmp/home rpmlint -c "$here/rpmlint.toml" "$rpm" 2>&1) ||
    { printf '%s\n' "$report" >&2; fail "$(basename "$rpm") fails rpmlint"; }
  grep -q ' 0 errors, 0 warnings' <<<"$report" || { printf '%s\n' "$report" >&2; fail "rpmlint warns of $(basename "$rpm")"; }
  # (The plugin's folder is the architecture's library folder, the
  # licence's named as the building rpm's _docdir_fmt says.)
  rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null | awk '$1 !~ /^d/ { print $2 }' |
    sed 's|^/usr/lib64/rpm-plugins/|/usr/lib/rpm-plugins/|; s|^/usr/share/licenses/brevio-verify-[^/]*/|/usr/share/licenses/brevio-verify/|' |
    sort >"$tmp/rpm-files"
  printf '%s\n' /etc/dnf/protected.d/brevio-verify.conf /usr/bin/brevio-verify /usr/lib/rpm-plugins/brevio_verify.so \
    /usr/lib/rpm/macros.d/macros.transaction_brevio_verify /usr/share/licenses/brevio-verify/LICENSE \
    /usr/share/man/man1/brevio-verify.1.gz | sort >"$tmp/rpm-want"
  diff -u "$tmp/rpm-want" "$tmp/rpm-files" >&2 || fail "$(basename "$rpm") holds other files than it should (+ more, - missing)"
  # The plugin links the C library alone (and libdl, where dlopen is still
  # there, and the loader, where the C library's stack guard is the
  # loader's, as on AArch64) and gives rpm nothing but its table of hooks.
  # (Through a file: cpio stops reading at its trailer, and rpm2cpio,
  # still writing, would die of the closed pipe.)
  rpm2cpio "$rpm" >"$tmp/payload.cpio"
  (mkdir "$tmp/rpm-root" && cd "$tmp/rpm-root" && cpio -idm --quiet <"$tmp/payload.cpio")
  so=$(find "$tmp/rpm-root" -name brevio_verify.so)
  needed=$(links_libc_alone "$so") || fail "rpm's plugin links $needed, not the C library alone"
  needed=$(links_libc_alone "$tmp/rpm-root/usr/bin/brevio-verify") || fail "$(basename "$rpm"): brevio-verify links $needed, not the C library alone"
  # (POWER's symbols carry a "[<localentry>: 8]" column of their own.)
  exported=$(readelf -W --dyn-syms "$so" | awk '($5 == "GLOBAL" || $5 == "WEAK") && $0 !~ / UND / { print $NF }' | paste -sd' ')
  [ "$exported" = brevio_verify_hooks ] || fail "rpm's plugin exports $exported, not brevio_verify_hooks alone"
done
dpkg-deb --fsys-tarfile "${debs[0]}" | tar -xO ./usr/share/man/man1/brevio-verify.1.gz | gzip -dc >"$tmp/page.1"
mandoc -Tlint -W warning "$tmp/page.1" >&2 || fail "the manual page fails mandoc -Tlint"
names() { for f in "$@"; do basename "$f"; done | paste -sd' '; }
echo "brevio-verify packages: $(names "${debs[@]}") pass lintian, $(names "${rpms[@]}") rpmlint, the page mandoc"
