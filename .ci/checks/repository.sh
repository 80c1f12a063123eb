#!/usr/bin/env bash
# One of the repository's tests (packaging/repository/tests/), from the
# deep checkout (deep_checkout.sh), with /run/user hidden as on a machine
# where no one is logged in (gpg then makes its sockets in the keyrings'
# folders, under a name of at most 107 bytes). They share the deep
# checkout's build-repository/: the roots, which "releases" links there,
# and the releases and publications that it makes.
#
#   .ci/checks/repository.sh releases|publications|indexes|refusals|key_change|apt SUITE|rpm|kept
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
deep=$(cat "$work/deep-checkout")
which=${1:?usage: repository.sh TEST [ARG]}
shift
case $which in
  releases) script=releases.sh; args=("$release")
    cp -al --remove-destination build-repository/*-minbase.tgz "$deep/build-repository/" ;;
  kept) script=kept_test.sh; args=("$release") ;;
  *) script=${which}_test.sh; args=("$@") ;;
esac
[ -x "$deep/packaging/repository/tests/$script" ] || { echo "CI: no repository test $which"; exit 2; }
unshare --mount --propagation private -- bash -c '[ ! -d /run/user ] || mount -t tmpfs -o mode=0755 tmpfs /run/user
  exec "$@"' _ "$deep/packaging/repository/tests/$script" "$deep/build-repository" "${args[@]}" ||
  { echo "CI: the repository test $which${1:+ $1} failed"; exit 1; }
