#!/usr/bin/env bash
# The release made by a maintainer as a user of their own, from a path
# with a space, with another umask, time zone, locale, host name and one
# processor, and the build settings of a developer's shell (TMPDIR a folder
# that the build root lacks, compiler and linker flags, Ninja as CMake's
# generator, make's flags): the same bytes as this machine's. Then that
# user rebuilds CI's release with the guide's line from the packages their
# release kept, the network cut, and signs a statement of what it got with
# the first rebuilder's key. The user's folders are written to
# maintainer.env; "remove" removes them.
#
#   .ci/checks/maintainer_release.sh [remove]
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
if [ "${1:-}" = remove ]; then
  # The maintainer's release, kept packages and rebuild: some 5 GB.
  if [ -f "$work/maintainer.env" ]; then
    stop_gpg_agents "$maintainer_work/gnupg"
    rm -rf --one-file-system "$maintainer_work" "$work/maintainer.env"
  fi
  exit 0
fi
release_line=$(tests/readme_marker.sh release)
rebuild_line=$(tests/readme_marker.sh rebuild-kept)
rebuild_line=${rebuild_line% *}
maintainer=brevio-maintainer
with_machine_lock bash -c 'id "$1" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$1"' _ "$maintainer"
give_subordinate_ids "$maintainer"
maintainer_home=$(getent passwd "$maintainer" | cut -d: -f6)
# A home that no one else may enter, as Debian 13's useradd makes it and
# many users keep theirs: the subordinate ids that lay the roots cannot.
chmod 0700 "$maintainer_home"
# This run's own folder there (another CI may share the machine), with the
# maintainer's keyring and TMPDIR.
if [ -n "${maintainer_work:-}" ]; then "$0" remove; fi
maintainer_work=$(mktemp -d "$maintainer_home/release work.XXXXXX")
maintainer_checkout="$maintainer_work/brevio"
printf 'maintainer=%q maintainer_home=%q maintainer_work=%q maintainer_checkout=%q\n' \
  "$maintainer" "$maintainer_home" "$maintainer_work" "$maintainer_checkout" >"$work/maintainer.env"
mkdir -p "$maintainer_work/tmp"
git clone --quiet --no-hardlinks . "$maintainer_checkout"
git -C "$maintainer_checkout" checkout --quiet "$(git rev-parse HEAD)"
cp -r "$GNUPGHOME" "$maintainer_work/gnupg"
rm -f "$maintainer_work/gnupg"/S.*
# The maintainers' key, pinned as the README says, by the rebuilds.
echo "$BREVIO_SIGNING_KEY" >"$maintainer_checkout/maintainers.txt"
# What the maintainer rebuilds is the release CI publishes: a statement is
# on one release, whose signatures its .dsc and .buildinfo name.
mkdir -p "$maintainer_checkout/build-release/published"
cp -r "$release" "$maintainer_checkout/build-release/published/"
chown -R "$maintainer:" "$maintainer_work"
status=0
processor=$(one_processor)
echo "CI: the maintainer's release runs on processor $processor alone"
as_maintainer "taskset -c $processor $release_line" &&
  as_maintainer --net "$rebuild_line --sign $rebuilder_one build-release/published/brevio-*/" || status=$?
stop_gpg_agents "$maintainer_work/gnupg"
[ "$status" -eq 0 ] || { echo "CI: the maintainer's release failed"; exit 1; }
packaging/release/shared/compare_releases.sh "$release" "$maintainer_checkout/$release" ||
  { echo "CI: the maintainer's release differs from this machine's"; exit 1; }
