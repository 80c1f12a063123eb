#!/usr/bin/env bash
# A checkout under a deep path, with blanks and commas, for the repository
# checks; the roots it would lay and the release's build root and kept
# packages taken as they are, linked; "remove" removes it.
#
#   .ci/checks/deep_checkout.sh [remove]
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
if [ "${1:-}" = remove ]; then rm -rf build-deep "$work/deep-checkout"; exit 0; fi
deep="$PWD/build-deep/$(printf 'a folder of a checkout under a long path, %.0s' 1 2 3)/brevio"
rm -rf build-deep
git clone --quiet --no-hardlinks . "$deep"
git -C "$deep" checkout --quiet "$(git rev-parse HEAD)"
mkdir -p "$deep/build-release" "$deep/build-roots" "$deep/build-repository"
cp -al build-roots/{root-bookworm,sysroot-bullseye}{,.packages,.buildroot} "$deep/build-roots/"
cp -al build-release/buildroot-packages "$deep/build-release/"
printf '%s\n' "$deep" >"$work/deep-checkout"
echo "CI: a checkout in $deep"
