#!/usr/bin/env bash
# The throwaway keys of a CI run, in a keyring of their own: the key the
# releases are signed with (RSA, as the repository command wants: RHEL 7's
# and 8's rpm check no EdDSA), and two rebuilders' keys, the first for
# what the maintainer's rebuild got, the second for what the rebuild on a
# brand-new Debian 12 got. Written to keys.env for the other checks;
# "remove" stops the keyring's agents and removes it.
#
#   .ci/checks/throwaway_keys.sh make|remove
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
case ${1:-} in
  make)
    if [ -n "${GNUPGHOME:-}" ] && [ -f "$work/keys.env" ]; then stop_gpg_agents "$GNUPGHOME"; rm -rf "$GNUPGHOME"; fi
    GNUPGHOME=$(mktemp -d)
    export GNUPGHOME
    gpg --batch --passphrase '' --quick-gen-key "brevio CI <ci@brevio.example>" rsa3072 sign never 2>/dev/null
    signing_key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" && !seen++ { print $10 }')
    for who in one two; do
      gpg --batch --passphrase '' --quick-gen-key "brevio rebuilder $who <rebuilder-$who@brevio.example>" ed25519 sign 1y 2>/dev/null
    done
    one=$(gpg --batch --with-colons --list-keys "<rebuilder-one@brevio.example>" | awk -F: '$1 == "fpr" { print $10; exit }')
    two=$(gpg --batch --with-colons --list-keys "<rebuilder-two@brevio.example>" | awk -F: '$1 == "fpr" { print $10; exit }')
    printf 'export GNUPGHOME=%q BREVIO_SIGNING_KEY=%q\nrebuilder_one=%q rebuilder_two=%q\n' \
      "$GNUPGHOME" "$signing_key" "$one" "$two" >"$work/keys.env"
    echo "CI: signing key $signing_key, rebuilders $one and $two, in $GNUPGHOME" ;;
  remove)
    if [ -f "$work/keys.env" ]; then
      stop_gpg_agents "$GNUPGHOME"
      rm -rf "$GNUPGHOME" "$work/keys.env"
    fi ;;
  *) echo "usage: throwaway_keys.sh make|remove"; exit 2 ;;
esac
