#!/usr/bin/env bash
# The README's test command, in build/, which later checks use: every test
# passes, and the tests that depend on optional tools were all registered.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
rm -rf build
cmake --preset dev && cmake --build build && in_a_callers_environment ctest --test-dir build --output-on-failure
must_register build brevio_memcheck man_page_renders_cleanly man_page_passes_mandoc_lint install \
  debian_package_passes_lintian rpm_package_passes_rpmlint arch_package brevio_is_hardened \
  allocation_failure.never_breaks_the_report brevio_links_only_libc \
  startup_line_bash startup_line_zsh startup_line_fish shell_scripts_pass_shellcheck readme_marker new_version publish_fingerprints brevio_verify_cases
