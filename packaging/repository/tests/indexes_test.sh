#!/usr/bin/env bash
# The publications' indexes and keyring packages (releases.sh): each
# binary-<arch>/Packages lists that architecture alone, and Release names
# them all; the indexes of the first two publications are still served
# once the third is; the keyring packages pass lintian and rpmlint.
#
#   indexes_test.sh WORK
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
use_releases

# Every architecture's index lists that architecture's packages alone
# (and those for all): apt filters by the field, a mirror or a proxy does
# not.
for row in "${release_targets[@]}"; do
  read -r debarch _ <<<"$row"
  index=$releases/repo2/deb/dists/stable/main/binary-$debarch/Packages
  listed=$(awk '$1 == "Architecture:" && $2 != "all" { print $2 }' "$index" | sort -u)
  [ "$listed" = "$debarch" ] || fail "binary-$debarch/Packages lists packages for: $(paste -sd ' ' <<<"$listed")"
  for v in "$version" "$next"; do
    grep -qx "Filename: pool/main/b/brevio/brevio_${v}_$debarch.deb" "$index" || fail "binary-$debarch/Packages lacks brevio $v"
  done
  grep -q "^Filename: pool/main/b/brevio-archive-keyring/brevio-archive-keyring_.*_all.deb$" "$index" ||
    fail "binary-$debarch/Packages lacks brevio-archive-keyring"
done
# Mirror tools and proxies take the architectures from Release (apt itself
# fetches every index that Release sums): it names each index's.
release_file=$releases/repo2/deb/dists/stable/Release
named=$(sed -n 's/^Architectures: //p' "$release_file" | tr ' ' '\n' | sort)
indexed=$(grep -o 'main/binary-[a-z0-9]*/Packages$' "$release_file" | sed 's|main/binary-||; s|/Packages||' | sort -u)
[ -n "$indexed" ] && [ "$named" = "$indexed" ] ||
  fail "Release names the architectures $(paste -sd ' ' <<<"$named"), its indexes are for $(paste -sd ' ' <<<"$indexed")"
say "each binary-<arch>/Packages lists that architecture's packages alone, and Release names all $(wc -l <<<"$indexed")"

# Every publication kept: what the first and second InRelease and
# repomd.xml name is still there, by hash for apt.
for n in 1 2; do
  while read -r sum name; do
    [ -f "$releases/repo3/deb/dists/stable/${name%/*}/by-hash/SHA256/$sum" ] ||
      fail "publication $n's $name is no longer reachable by hash"
  done < <(awk '$1 ~ /:$/ { in_sum = ($1 == "SHA256:"); next } in_sum && NF == 3 { print $1, $3 }' "$releases/repo$n/deb/dists/stable/Release")
  for row in "${release_targets[@]}"; do
    read -r _ _ rpmarch _ <<<"$row"
    while read -r name; do
      [ -f "$releases/repo3/rpm/$rpmarch/$name" ] || fail "publication $n's rpm/$rpmarch/$name is gone"
    done < <(sed -n 's|.*href="\(repodata/[^"]*\)".*|\1|p' "$releases/repo$n/rpm/$rpmarch/repodata/repomd.xml")
  done
done
say "the indexes of the first and second publications are all still served, by hash for apt"

# The keyring packages as Debian and Fedora check theirs.
tags=$(lintian --pedantic --display-info "$releases/repo2"/deb/pool/main/b/brevio-archive-keyring/*.deb 2>/dev/null) || fail "lintian failed: $tags"
[ -z "$tags" ] || fail "lintian on brevio-archive-keyring: $tags"
rpmlint_home=$work/rpmlint
mkdir -p "$rpmlint_home"
echo "%_dbpath $rpmlint_home/rpmdb" >"$rpmlint_home/.rpmmacros"
HOME=$rpmlint_home rpm --initdb 2>/dev/null
for k in "$key_a" "$key_b"; do
  GNUPGHOME=$ROTATION gpg --batch --armor --export "$k" >"$rpmlint_home/$k.asc"
  HOME=$rpmlint_home rpm --import "$rpmlint_home/$k.asc" 2>/dev/null
done
for f in "$releases/repo2"/rpm/x86_64/brevio-release-*.noarch.rpm; do
  lint=$(HOME=$rpmlint_home rpmlint --config "$top/packaging/rpm/rpmlint.toml" "$f" 2>&1) || fail "rpmlint: $lint"
  grep -q ' 0 errors, 0 warnings' <<<"$lint" || fail "rpmlint on $(basename "$f"): $lint"
done
say "lintian --pedantic: brevio-archive-keyring, no tag; rpmlint: brevio-release, no error or warning"
