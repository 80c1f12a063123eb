#!/usr/bin/env bash
# A step that fails stops the release and is named: here makepkg, which
# writes the AUR recipe's .SRCINFO, first on the build root's PATH.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
release_line=$(tests/readme_marker.sh release)
fake_makepkg="build-roots/root-bookworm/usr/local/bin/makepkg"
trap 'rm -f "$fake_makepkg"' EXIT
printf '#!/bin/sh\necho "makepkg: broken on purpose" >&2\nexit 1\n' >"$fake_makepkg"
chmod 755 "$fake_makepkg"
status=0
failed_output=$($release_line build-release/failing 2>&1) || status=$?
rm -f "$fake_makepkg"
rm -rf build-release/failing
[ $status -ne 0 ] || { printf '%s\n' "$failed_output"; echo "CI: the release passed with a makepkg that fails"; exit 1; }
grep -q '^release: recipes: .* could not be filled in' <<<"$failed_output" || { printf '%s\n' "$failed_output"; echo "CI: the failed release names no recipe step"; exit 1; }
! grep -q '^release: done' <<<"$failed_output" || { echo "CI: the failed release said done"; exit 1; }
echo "CI: with a makepkg that fails, the release fails at its recipe step"
