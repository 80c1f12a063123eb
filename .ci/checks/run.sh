#!/usr/bin/env bash
# A check that is one command: COMMAND run from the checkout, with CI's
# settings (common.sh).
#
#   .ci/checks/run.sh COMMAND [ARG...]
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
exec "$@"
