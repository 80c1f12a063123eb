# shellcheck shell=bash
# How a release's files and a rebuilder's statement on them are checked
# (sourced, not run), by the release tools in a checkout: by brevio-verify
# itself (packaging/verify/check.cpp), the program that checks one package
# on a user's machine, built from this checkout into build-tools/ when its
# sources are newer than it (or the one that BREVIO_VERIFY_TOOL names): a
# release's signature, the forms in which its files are summed (an .rpm
# without its signature header, a clearsigned file without its armour),
# and whether a statement counts. Needs bash, cmake and a C++ compiler,
# gpg and gpgv.

# A clearsigned file's text, its dash-escaping undone; other files as they are.
unarmoured() { # FILE
  awk 'NR == 1 && $0 == "-----BEGIN PGP SIGNED MESSAGE-----" { signed = 1; header = 1; next }
    signed && header { if ($0 == "") header = 0; next }
    signed && $0 == "-----BEGIN PGP SIGNATURE-----" { exit }
    { sub(/^- /, ""); print }' "$1"
}

# NAME as a terminal may show it: quoted ($'...') where it holds anything
# but printable ASCII, which could move the cursor, hide what follows or
# start a line of its own.
shown() { if [[ $1 == *[^[:print:]]* ]]; then printf '%q' "$1"; else printf '%s' "$1"; fi; } # NAME

# Whether PROGRAM runs: says its version. (In a shell of its own, which
# says nothing of a program that a signal ended.)
tool_runs() { ("$1" --version >/dev/null 2>&1; exit $?) 2>/dev/null; } # PROGRAM

# The path of brevio-verify for the release tools: built from this
# checkout once, and again when a source of it is newer. One build at a
# time: the tools run beside each other.
brevio_verify_tool() {
  if [ -n "${BREVIO_VERIFY_TOOL:-}" ]; then
    printf '%s\n' "$BREVIO_VERIFY_TOOL"
    return
  fi
  local top build
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
  build=$top/build-tools
  if [ -x "$build/brevio-verify" ] &&
    [ -z "$(find "$top/packaging/verify" "$top/CMakeLists.txt" -newer "$build/brevio-verify" \( -name '*.cpp' -o -name '*.h' -o -name CMakeLists.txt \) -print -quit)" ] &&
    tool_runs "$build/brevio-verify"; then
    printf '%s\n' "$build/brevio-verify"
    return
  fi
  mkdir -p "$build"
  # Built as the release builds, whatever build settings the caller's
  # environment holds (a generator, flags, a compiler of their own): with
  # make, the project's own flags and the system's compiler.
  if ! (
    flock 9
    # (A link that a killed run left half written is newer than what it
    # was linked from: make would keep it.)
    [ ! -e "$build/brevio-verify" ] || tool_runs "$build/brevio-verify" || rm -f "$build/brevio-verify"
    grep -qx 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles' "$build/CMakeCache.txt" 2>/dev/null ||
      rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    env -i PATH="$PATH" HOME="${HOME:-/}" TMPDIR="${TMPDIR:-/tmp}" LC_ALL=C \
      cmake -G 'Unix Makefiles' -S "$top" -B "$build" -DBUILD_TESTING=OFF >"$build/build.log" 2>&1 &&
      env -i PATH="$PATH" HOME="${HOME:-/}" TMPDIR="${TMPDIR:-/tmp}" LC_ALL=C \
        cmake --build "$build" --target brevio-verify --parallel >>"$build/build.log" 2>&1
  ) 9>"$build/.lock"; then
    cat "$build/build.log" >&2
    echo "brevio-verify could not be built in $(shown "$build") (the release tools check with it)" >&2
    return 1
  fi
  printf '%s\n' "$build/brevio-verify"
}

# The SHA256 of each FILE, a line each, in the form a rebuild statement
# gives it: an .rpm without its signature header, the .dsc without its
# armour, any other file byte for byte.
statement_sum() { # FILE...
  local tool
  tool=$(brevio_verify_tool) || return 1
  "$tool" --statement-sum "$@"
}

# The keys that FILE pins, as whole fingerprints in capitals, one a line:
# the primary keys of a keyring, or the lines of a text, one whole
# fingerprint each, with blank lines and "#" comments (also after a
# fingerprint). Says why not on stderr and fails.
pinned_keys() { # FILE
  local tool
  tool=$(brevio_verify_tool) || return 1
  "$tool" --pinned-keys "$1"
}

# Checks RELEASE's SHA256SUMS.asc: a good signature by one of the keys that
# MAINTAINERS pins (pinned_keys: a keyring, such as the one that
# brevio-archive-keyring installs, whose keys are then the only ones the
# signature is checked with; or whole fingerprints of keys in the caller's
# keyring). Without MAINTAINERS, any key of the caller's keyring. Prints
# the signer's primary fingerprint, or says why it is not a good signature
# on stderr and fails.
release_signer() { # RELEASE [MAINTAINERS]
  local tool
  tool=$(brevio_verify_tool) || return 1
  "$tool" --release-signer "$1" "${2:-}"
}

# The files of RELEASE that a rebuild statement gives the sums of: every
# file that SHA256SUMS lists but the signatures.
statement_files() { awk '$2 !~ /\.asc$/ { print $2 }' "$1/SHA256SUMS"; } # RELEASE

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
  local tool
  tool=$(brevio_verify_tool) || { echo "brevio-verify could not be built"; return 1; }
  "$tool" --statement-verdict "$1" "$2" "${3:-}" "${@:4}"
}
