#!/usr/bin/env bash
# The repositories, from the deep checkout (deep_checkout.sh), with
# /run/user hidden as on a machine where no one is logged in (gpg then
# makes its sockets in the keyrings' folders, under a name of at most 107
# bytes): publications that meet or are killed, a key change with apt on
# brand-new Debian 11, 12 and 13, an update across a publication,
# tampering, a move, dnf, rpm, zypper.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
deep=$(cat "$work/deep-checkout")
cp -al build-repository/*-minbase.tgz "$deep/build-repository/"
unshare --mount --propagation private -- bash -c '[ ! -d /run/user ] || mount -t tmpfs -o mode=0755 tmpfs /run/user
  exec "$@"' _ "$deep/packaging/repository/repository_test.sh" "$release" "$deep/build-repository" ||
  { echo "CI: the repository test failed"; exit 1; }
