#!/usr/bin/env bash
# Checking without rebuilding: the two rebuilds' statements added to a copy
# of the release, build-release/counted/ (the other checks keep the
# release as it was made), and counted with the guide's verify line;
# verify.sh's and add_statement.sh's cases.
# shellcheck source=.ci/checks/common.sh
. "$(dirname "$0")/common.sh"
first_statement=$(echo "$maintainer_checkout/build-release/rebuild/$(basename "$release").rebuilt.$rebuilder_one.asc")
second_statement=build-release/statements/$(basename "$release").rebuilt.$rebuilder_two.asc
[ -f "$first_statement" ] && [ -f "$second_statement" ] || { echo "CI: the rebuilds signed no statement"; exit 1; }
rebuilt=$maintainer_checkout/build-roots/rebuild/$(basename "$release")
counted=build-release/counted/$(basename "$release")
rm -rf build-release/counted
mkdir -p build-release/counted
cp -r "$release" "$counted"
packaging/release/rebuilders/add_statement.sh "$counted" "$first_statement"
packaging/release/rebuilders/add_statement.sh "$counted" "$second_statement"
printf '%s  # %s\n' "$rebuilder_one" "the maintainer's rebuild" "$rebuilder_two" "a brand-new Debian 12" >build-release/rebuilders.txt
echo "$BREVIO_SIGNING_KEY  # the maintainers" >build-release/maintainers.txt
verify_line=$(tests/readme_marker.sh verify)
verify_line=${verify_line/rebuilders.txt/build-release/rebuilders.txt}
verify_line=${verify_line/maintainers.txt/build-release/maintainers.txt}
verify_line=$(sed "s|build-release/brevio-[0-9.]*[0-9]|$counted|g" <<<"$verify_line")
verify_log=$(mktemp)
$verify_line >"$verify_log" 2>&1 || { cat "$verify_log"; rm -f "$verify_log"; echo "CI: the verify line did not count both rebuilders"; exit 1; }
cat "$verify_log"
grep -q '^verify: 2 of 2 rebuilders needed counted' "$verify_log" || { rm -f "$verify_log"; echo "CI: verify.sh did not count 2 of 2"; exit 1; }
rm -f "$verify_log"
packaging/release/rebuilders/verify_test.sh "$counted" "$rebuilt"
