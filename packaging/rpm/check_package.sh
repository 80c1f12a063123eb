#!/usr/bin/env bash
# Checks an RPM as Fedora would: its name and tags, exactly its own files
# (the licence marked as one), requirements that rpm's dependency generator
# found in the binary and nothing else, a binary for the package's
# architecture that needs the C library alone, no rpmlint error or warning
# by Fedora's policy (rpmlint.toml), and a clean install into an empty root
# and removal from it. The installed binary must run (under EMULATOR, if
# one).
#
#   check_package.sh RPM ARCH MACHINE READELF COMPILER ANDROID_VARIANT [EMULATOR...]
#
# COMPILER is the command, flags and all, that built the binary. A signed
# package is checked against BREVIO_RPM_KEY, the signer's armoured public
# key: rpm and rpmlint see an unknown key as a fault.
set -euo pipefail
unset CDPATH # else cd prints the folder it finds there, into what $(cd ...) captures
trap 'echo "rpm package test: failed: $BASH_COMMAND (line $LINENO)"' ERR
rpm=$1 arch=$2 machine=$3 readelf=$4 compiler=$5 android_variant=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "rpm package test: $*"; exit 1; }

# rpm's database for this check alone, through ~/.rpmmacros so that
# rpmlint reads it too, holding the signer's key where there is one.
export HOME=$tmp/home
mkdir -p "$HOME"
echo "%_dbpath $tmp/rpmdb" >"$HOME/.rpmmacros"
# (Debian's rpm warns on stderr that it is no package manager for Debian.)
rpm --initdb 2>/dev/null || fail "rpm --initdb failed"
if [ -n "${BREVIO_RPM_KEY:-}" ]; then
  rpm --import "$BREVIO_RPM_KEY" 2>/dev/null || fail "rpm could not import $BREVIO_RPM_KEY"
fi

name=$(basename "$rpm")
version=${name#brevio-}
version=${version%%-*}
[ "$name" = "brevio-${version}-1.${arch}.rpm" ] || fail "$name is not named brevio-<version>-1.$arch.rpm"
tag() { rpm -qp --qf "%{$1}" "$rpm"; }
[ "$(tag NAME)" = brevio ] || fail "Name is '$(tag NAME)'"
[ "$(tag ARCH)" = "$arch" ] || fail "Arch is '$(tag ARCH)'"
[ "$(tag VERSION)-$(tag RELEASE)" = "$version-1" ] || fail "Version is '$(tag VERSION)-$(tag RELEASE)'"
[ "$(tag LICENSE)" = MIT ] || fail "License is '$(tag LICENSE)'"
[ "$(tag URL)" = https://brevio.example/ ] || fail "URL is '$(tag URL)'"
for t in SUMMARY PACKAGER; do [ "$(tag $t)" != "(none)" ] || fail "no $t"; done
case $(tag DESCRIPTION) in "brevio prints a short summary of the machine"*) ;; *) fail "Description: $(tag DESCRIPTION)";; esac
[ "$(tag PREFIXES)" = "(none)" ] || fail "the package is relocatable"

# Exactly its own files and directories; the licence is marked as one.
files=$(rpm -qpl "$rpm" | tr '\n' ' ')
want="/usr/bin/brevio /usr/share/doc/brevio /usr/share/doc/brevio/CHANGELOG.md /usr/share/licenses/brevio /usr/share/licenses/brevio/LICENSE /usr/share/man/man1/brevio.1.gz "
[ "$files" = "$want" ] || fail "files are: $files"
[ "$(rpm -qp --licensefiles "$rpm")" = /usr/share/licenses/brevio/LICENSE ] || fail "no licence file marked"
# (No grep -q at the end of a pipe: rpm would die of SIGPIPE.)
grep -qx /usr/share/doc/brevio/CHANGELOG.md <<<"$(rpm -qp --docfiles "$rpm")" || fail "the changelog is not a doc file"
changelog=$(rpm -qp --changelog "$rpm")
grep -q -- "- ${version}-1$" <<<"${changelog%%$'\n'*}" || fail "no %changelog entry for ${version}-1"

# Requirements: the C library, its symbol versions and its loader, as rpm
# found them, and rpm's own features; nothing named by hand.
while read -r req; do
  case $req in
    libc.so.6*|ld-linux*|rtld\(GNU_HASH\)|rpmlib\(*) ;;
    *) fail "requires $req" ;;
  esac
done < <(rpm -qpR "$rpm")
grep -q '^libc\.so\.6' <<<"$(rpm -qpR "$rpm")" || fail "no requirement on libc.so.6"

# Through a file, not a pipe: cpio stops reading at its trailer, and a
# writer still behind it would die of SIGPIPE.
rpm2cpio "$rpm" >"$tmp/payload.cpio"
mkdir -p "$tmp/unpacked"
(cd "$tmp/unpacked" && cpio -idm --quiet <"$tmp/payload.cpio")
bin=$tmp/unpacked/usr/bin/brevio
gzip -t "$tmp/unpacked/usr/share/man/man1/brevio.1.gz" || fail "the manual page is not gzipped"
"$top/packaging/shipped_binary_check.sh" "$bin" "$machine" "$readelf" "$compiler" "$android_variant" "$@" ||
  fail "the shipped binary is not as it should be"
# The compiler's notes go too, as brp-strip-comment-note takes them.
if grep -Eq ' \.(comment|note) ' <<<"$("$readelf" -S -W "$bin")"; then fail "binary keeps .comment or .note"; fi

# rpmlint with Fedora's settings, where its stock ones differ. The check of
# a manual page for every binary compares the binary's name with the man
# section in rpmlint 2.4 and so fires on every package: the page is checked
# here instead (above, and man1/brevio.1.gz in the file list).
lint=$(rpmlint --config "$here/rpmlint.toml" "$rpm" 2>&1) || fail "rpmlint: $lint"
grep -q ' 0 errors, 0 warnings' <<<"$lint" || fail "rpmlint: $lint"

# Installed into an empty root, run, and removed leaving nothing.
root=$tmp/root
mkdir -p "$root"
rpm --root "$root" --dbpath /var/lib/rpm --initdb || fail "rpm --initdb failed"
rpm --root "$root" --dbpath /var/lib/rpm --nodeps --ignorearch -i "$rpm" 2>"$tmp/rpm.err" || { cat "$tmp/rpm.err"; fail "rpm -i failed"; }
[ -x "$root/usr/bin/brevio" ] || fail "rpm -i installed no /usr/bin/brevio"
out=$("$@" "$root/usr/bin/brevio") || fail "the installed binary exited with $?"
case $out in *"welcome, "*"uptime"*) ;; *) fail "the installed binary printed no report";; esac
rpm --root "$root" --dbpath /var/lib/rpm -e brevio || fail "rpm -e failed"
# What stays is the standard directories that rpm made for the files, which
# in a real system belong to the filesystem package; nothing of brevio's.
left=$(cd "$root" && find . -mindepth 1 -not -type d -not -path './var/lib/rpm/*' | sort)
[ -z "$left" ] || fail "rpm -e left files: $left"
for dir in /usr/share/doc/brevio /usr/share/licenses/brevio; do
  [ ! -e "$root$dir" ] || fail "rpm -e left $dir"
done
echo "rpm package test: $(basename "$rpm") good (requires: $(rpm -qpR "$rpm" | grep -v '^rpmlib' | tr '\n' ' '))"
