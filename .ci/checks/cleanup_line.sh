#!/usr/bin/env bash
# The clean-up line removes the roots and the rebuild's work, and leaves
# the releases, the kept package files, the repository tree and the
# statements not yet sent as they were: here, with the repository tree;
# in the maintainer's checkout, whose rebuild signed a statement into
# build-release/rebuild/ that is not yet sent, run by the maintainer.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
clean_line=$(tests/readme_marker.sh clean)
kept_state() { # CHECKOUT FOLDER... (of its build-release)
  local checkout=$1; shift
  (cd "$checkout/build-release" && find "$@" -printf '%y %p %l\n' | sort && find "$@" -type f -exec sha256sum {} + | sort -k 2)
}
checks=("$PWD|$(basename "$release") buildroot-packages repo|root"
  "$maintainer_checkout|$(basename "$release") buildroot-packages rebuild|maintainer")
for check in "${checks[@]}"; do
  IFS='|' read -r checkout folders who <<<"$check"
  read -ra folders <<<"$folders"
  for f in "${folders[@]}"; do
    [ -e "$checkout/build-release/$f" ] || { echo "CI: no build-release/$f in $checkout to clean up beside"; exit 1; }
  done
  [ -d "$checkout/build-roots" ] || { echo "CI: no build-roots in $checkout to clean up"; exit 1; }
  before_clean=$(kept_state "$checkout" "${folders[@]}")
  if [ "$who" = maintainer ]; then as_maintainer "$clean_line"; else (cd "$checkout" && $clean_line); fi
  [ ! -e "$checkout/build-roots" ] || { echo "CI: the clean-up line left build-roots in $checkout"; exit 1; }
  [ "$(kept_state "$checkout" "${folders[@]}")" = "$before_clean" ] || { echo "CI: the clean-up line changed what must last in $checkout"; exit 1; }
  echo "CI: after the clean-up line, $(wc -l <<<"$before_clean") entries of ${folders[*]} in $checkout are as they were"
done
