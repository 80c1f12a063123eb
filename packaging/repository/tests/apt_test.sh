#!/usr/bin/env bash
# The repository as apt users meet it, on a brand-new minbase root of
# SUITE (Debian 11, 12 or 13), from a server on 127.0.0.1 that this test
# starts and stops, through three publications of the releases that
# releases.sh made, into one tree, for the URL of that server (the files
# that apt users download name it): the first key alone; the second key
# added, the first signing; the second key alone.
#   - the README's APT block runs as written (as root, without sudo, the
#     loopback URL in place of the default one) on the first publication,
#     trusted by the first key; brevio prints its report, and the keyring
#     is brevio-archive-keyring's, in no keyring that every source trusts;
#   - the key change: with apt-get update && apt-get upgrade only, the
#     root trusts the second key beside the first (the second
#     publication), then ends at the third version with no warning,
#     trusts the second key alone and refuses indexes signed by the first;
#   - on Debian 12, before the third: apt refuses, changing nothing, a
#     Packages index changed after signing, a Release signed by another
#     key, a .deb replaced by another build of the same name and version,
#     and a repository without its signatures; with the six other
#     architectures added it downloads brevio for each, as its index says;
#     an update that read the second publication's InRelease, and fetched
#     after the third was published, succeeds;
#   - the README's removal then leaves the root as it was before the block.
#
#   apt_test.sh WORK SUITE
test_name=apt-${2:-}
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
suite=${2:-}
case $suite in bullseye | bookworm | trixie) ;; *) echo "usage: apt_test.sh WORK bullseye|bookworm|trixie"; exit 2 ;; esac
use_releases
[ -s "$base/$suite-minbase.tgz" ] || fail "no $base/$suite-minbase.tgz (lay_roots.sh)"
start_server
serve "$work/repo"

# Runs SCRIPT in the root, as root, in a private mount namespace.
root=$work/root
in_root() { # SCRIPT
  unshare --mount --fork --propagation private -- bash -euo pipefail -c '
    root=$1
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$2" </dev/null
  ' _ "$root" "$1"
}
# A README block: its indented lines after the mark, as root (sudo
# dropped), the loopback URL in place of the default one.
readme_block() { # MARK
  local block
  block=$("$top/tests/readme_marker.sh" --block "$1" "$top") || fail "no $1 block"
  block=$(sed -e 's/^sudo //' -e 's/ && sudo / \&\& /g' -e 's/ | sudo / | /g' -e "s|https://brevio.example/repo|$url|g" <<<"$block")
  ! grep -q 'sudo' <<<"$block" || fail "a sudo the test cannot drop: $block"
  printf '%s\n' "$block"
}
key_check_block=$(readme_block apt-key-check)
grep -q "$url" <<<"$key_check_block" || fail "the README's key check does not name https://brevio.example/repo"
block=$(readme_block apt-repository)
grep -q "$url" <<<"$block" || fail "the README's APT block does not name https://brevio.example/repo"
remove_block=$(readme_block apt-repository-remove)

mkdir "$root"
tar -xzf "$base/$suite-minbase.tgz" -C "$root"
report_check='out=$(brevio); printf "%s\n" "$out"; case $out in *"welcome, "*"uptime"*) ;; *) echo "no report"; exit 1 ;; esac'
# What a machine holds, but for apt's and dpkg's own records, caches and logs.
machine_state='find /etc /usr /opt /var/lib -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg -o -path /etc/ld.so.cache \) -prune -o -printf "%y %m %p %l\n" | sort
find /etc /usr /opt /var/lib -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg -o -path /etc/ld.so.cache \) -prune -o -type f -print0 | sort -z | xargs -0 sha256sum'
# apt's warnings and errors in LOG... but those about another server's
# files, and the summary that follows them (a Debian mirror's passing
# trouble is none of this test's).
apt_warnings='awk '"'"'/^(W|E):/ && !/Some index files failed to download/ && (!/https?:\/\// || /127\.0\.0\.1/)'"'"''
# An update and an upgrade that end well and warn of nothing.
quiet_upgrade="apt-get update >/root/update.log 2>&1 && apt-get upgrade -y >/root/upgrade.log 2>&1 || { cat /root/update.log /root/upgrade.log; exit 1; }
cat /root/update.log /root/upgrade.log
[ -z \"\$($apt_warnings /root/update.log /root/upgrade.log)\" ] || { echo 'apt warned'; exit 1; }"
version_is() { printf '[ "$(dpkg-query -W -f "\\${Version}" %s)" = %s ] || { echo "%s is not at %s"; exit 1; }\n' "$1" "$2" "$1" "$2"; } # PACKAGE VERSION
keyring=$root/usr/share/keyrings/brevio-archive-keyring.gpg

# The README's key check and APT block, on the first publication, where
# curl and gpg are there already: the machine's state before it is what
# purging leaves. The check must show the first key's fingerprint.
publish "$key_a" "$key_a" "$url" "$release" "$work/repo1.log" || { cat "$work/repo1.log"; fail "repository.sh failed"; }
cp -a "$work/repo" "$work/repo1"
echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/90no-recommends"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# (With brevio-verify's own dependencies: what the removal must take away
# is brevio-verify itself, which the last step installs.)
in_root "apt-get update && apt-get install -y curl ca-certificates gpg gpgv python3 python3-apt
{ $machine_state; } >/root/state.before
ls /etc/apt/trusted.gpg.d >/root/trusted.before
$key_check_block
$block
$report_check
$(version_is brevio "$version")
$(version_is brevio-archive-keyring "$(keyring_version "$work/repo1")")
grep -qx 'Signed-By: /usr/share/keyrings/brevio-archive-keyring.gpg' /etc/apt/sources.list.d/brevio.sources
grep -q '^brevio-archive-keyring:' <<<\"\$(dpkg -S /usr/share/keyrings/brevio-archive-keyring.gpg)\"
[ ! -e /etc/apt/trusted.gpg ] && [ \"\$(ls /etc/apt/trusted.gpg.d)\" = \"\$(cat /root/trusted.before)\" ]" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the README's APT block failed on $suite"; }
grep -qx " *$key_a" "$work/install.log" || { cat "$work/install.log"; fail "$suite: the README's key check showed no fingerprint $key_a"; }
[ "$(fingerprints "$keyring")" = "$key_a" ] || fail "$suite: the keyring does not hold the first key alone"
say "$suite: the README's key check showed the first key's fingerprint, and its APT block installed brevio $version and brevio-archive-keyring"

# The second publication: the second key joins the first, which still signs.
publish "$key_a $key_b" "$key_a" "$url" "$next_release" "$work/repo2.log" || { cat "$work/repo2.log"; fail "repository.sh could not add $next"; }
cp -a "$work/repo" "$work/repo2"
in_root "$quiet_upgrade
$(version_is brevio "$next")
$(version_is brevio-archive-keyring "$(keyring_version "$work/repo2")")
$report_check" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log"; fail "the upgrade to $next failed on $suite"; }
[ "$(fingerprints "$keyring")" = "$(printf '%s\n' "$key_a" "$key_b" | sort)" ] ||
  fail "$suite: the keyring does not hold both keys after the second publication"
say "$suite: apt-get update && apt-get upgrade brought brevio $next and both keys, with no warning"

if [ "$suite" = bookworm ]; then
  # Tampering, on the Debian 12 root, which trusts both keys now: apt must
  # refuse, and dpkg's state and the installed brevio stay.
  # The repository's lists and the package cache go first: apt would
  # otherwise take what it fetched before the tampering.
  tampered() { # COPY WHAT EXPECTED
    local name=$2 expected=$3 out
    serve "$work/tamper-$1"
    out=$(in_root "rm -f /var/lib/apt/lists/127.0.0.1[:_]*
apt-get clean
before=\$(sha256sum /var/lib/dpkg/status /usr/bin/brevio)
status=0
apt-get update || status=\$?
[ \$status -ne 0 ] || apt-get install --reinstall -y brevio || status=\$?
[ \$status -ne 0 ] || { echo 'TAKEN'; exit 1; }
[ \"\$(sha256sum /var/lib/dpkg/status /usr/bin/brevio)\" = \"\$before\" ] || { echo 'CHANGED'; exit 1; }" 2>&1) ||
      { printf '%s\n' "$out"; fail "apt took or changed something with $name"; }
    grep -Eq "$expected" <<<"$out" || { printf '%s\n' "$out"; fail "apt refused $name, but not for '$expected'"; }
    say "bookworm: apt refuses $name, and nothing is installed or changed"
  }
  t=$(fresh_copy packages "$work/repo2")/deb/dists/stable/main/binary-amd64
  for f in Packages Packages.gz Packages.xz; do rm -f "$t/$f"; done
  sed 's/^Description: one-screen.*/Description: one-screen greeting, and more/' "$work/repo2/deb/dists/stable/main/binary-amd64/Packages" >"$t/Packages"
  gzip -9n -c "$t/Packages" >"$t/Packages.gz"
  xz -c "$t/Packages" >"$t/Packages.xz"
  # By hash too, under the names that Release gives.
  for f in Packages Packages.gz Packages.xz; do
    for sum in SHA256 SHA512; do
      [ -d "$t/by-hash/$sum" ] || continue
      h=$(awk -v name="main/binary-amd64/$f" -v sum="$sum:" '$1 ~ /:$/ { in_sum = ($1 == sum); next } in_sum && $3 == name { print $1 }' "$work/repo2/deb/dists/stable/Release")
      rm -f "$t/by-hash/$sum/$h"
      cp "$t/$f" "$t/by-hash/$sum/$h"
    done
  done
  tampered packages "a Packages index changed after signing" "Hash Sum mismatch|unexpected size"

  t=$(fresh_copy other-key "$work/repo2")/deb/dists/stable
  impostors=$short/gnupg-impostor
  mkdir -m 0700 "$impostors"
  impostor=$(new_key "$impostors" impostor rsa3072 never)
  sign_indexes "$t" "$impostors" "$impostor"
  tampered other-key "a Release signed by another key" "NO_PUBKEY|signatures couldn't be verified"

  t=$(fresh_copy deb "$work/repo2")/deb/pool/main/b/brevio
  another_build "$t/brevio_${next}_amd64.deb" "$t/brevio_${next}_amd64.deb.other"
  mv "$t/brevio_${next}_amd64.deb.other" "$t/brevio_${next}_amd64.deb"
  tampered deb "another build of the .deb under its name and version" "Hash Sum mismatch|unexpected size"

  t=$(fresh_copy unsigned "$work/repo2")/deb/dists/stable
  rm "$t/InRelease" "$t/Release.gpg"
  tampered unsigned "a repository with its signatures removed" "is not signed"

  # apt on amd64 with each other architecture added, as on a multiarch
  # machine or another architecture's: it finds brevio for that
  # architecture at the new version, and the download matches its index.
  foreign=()
  for row in "${release_targets[@]}"; do
    read -r debarch _ <<<"$row"
    [ "$debarch" = amd64 ] || foreign+=("$debarch")
  done
  serve "$work/repo2"
  in_root "for a in ${foreign[*]}; do dpkg --add-architecture \$a; done
apt-get update -o Dir::Etc::SourceList=/dev/null
install -d -o _apt /tmp/foreign && cd /tmp/foreign
for a in ${foreign[*]}; do
  apt-get download brevio:\$a=$next
  want=\$(apt-cache show brevio:\$a=$next | sed -n 's/^SHA256: //p')
  got=\$(sha256sum brevio_${next}_\$a.deb | cut -d' ' -f1)
  [ -n \"\$want\" ] && [ \"\$got\" = \"\$want\" ] || { echo \"brevio:\$a: \$got, index: \$want\"; exit 1; }
  [ \"\$(dpkg-deb -f brevio_${next}_\$a.deb Architecture)\" = \$a ] || { echo \"brevio:\$a is no \$a package\"; exit 1; }
  echo \"brevio:\$a \$got\"
done
cd / && rm -r /tmp/foreign
for a in ${foreign[*]}; do dpkg --remove-architecture \$a; done
rm -f /var/lib/apt/lists/127.0.0.1[:_]*" >"$work/foreign.log" 2>&1 ||
    { cat "$work/foreign.log"; fail "apt on amd64 with ${foreign[*]} added could not get brevio $next for each"; }
  say "bookworm with ${foreign[*]} added: apt gets brevio $next for each, as its index says"

  # The third publication lands while the root updates: the server
  # answers its request for InRelease with the second publication's, and
  # runs the publication before it answers anything else. apt fetches what
  # that InRelease names, by hash, from the tree that has moved on.
  serve "$work/repo"
  cat >"$work/hook" <<HOOK
GNUPGHOME='$ROTATION' BREVIO_ARCHIVE_KEYS='$key_b' BREVIO_SIGNING_KEY='$key_b' BREVIO_REPO_URL='$url' \\
  '$repository' '$work/repo' '$third_release' >'$work/repo3.log' 2>&1
HOOK
  # The server holds its answer to InRelease while the publication runs,
  # which on a loaded machine takes longer than apt waits for an answer:
  # apt would ask again, and read the third's. It waits as long as that
  # takes.
  in_root "apt-get -o Acquire::http::Timeout=1200 update >/root/crossing.log 2>&1 || { cat /root/crossing.log; exit 1; }
cat /root/crossing.log
[ -z \"\$($apt_warnings /root/crossing.log)\" ] || { echo 'apt warned'; exit 1; }" >"$work/crossing.log" 2>&1 ||
    { cat "$work/crossing.log" "$work/repo3.log" 2>/dev/null; fail "an update across a publication failed"; }
  [ ! -e "$work/hook" ] && [ -f "$work/hook.running" ] || fail "the third publication did not run during the update"
  grep -q '^repository: done' "$work/repo3.log" || { cat "$work/repo3.log"; fail "the third publication failed"; }
  cmp -s "$work/repo/deb/dists/stable/InRelease" "$work/repo2/deb/dists/stable/InRelease" &&
    fail "the third publication left InRelease as it was"
  cmp -s "$root/var/lib/apt/lists/127.0.0.1:${port}_repo_deb_dists_stable_InRelease" "$work/repo2/deb/dists/stable/InRelease" ||
    fail "apt did not read the second publication's InRelease"
  say "bookworm: an update that read the second publication's InRelease and fetched after the third was published succeeded"
  [ "$(stat -c %Y "$work/repo/deb/dists/stable/InRelease")" -gt "$(stat -c %Y "$work/repo2/deb/dists/stable/InRelease")" ] ||
    fail "the third InRelease is not newer, to the second, than the second's"
else
  publish "$key_b" "$key_b" "$url" "$third_release" "$work/repo3.log" || { cat "$work/repo3.log"; fail "repository.sh could not add $third"; }
fi

# Then the root goes through the third publication, signed by the second
# key alone, with update and upgrade only; afterwards it trusts that key
# alone and refuses indexes signed by the first.
t=$(fresh_copy first-key "$work/repo")/deb/dists/stable
sign_indexes "$t" "$ROTATION" "$key_a"
serve "$work/repo"
in_root "$quiet_upgrade
$(version_is brevio "$third")
$(version_is brevio-archive-keyring "$(keyring_version "$work/repo")")
$report_check" >"$work/rotation.log" 2>&1 || { cat "$work/rotation.log"; fail "the upgrade to $third failed on $suite"; }
[ "$(fingerprints "$keyring")" = "$key_b" ] || fail "$suite: the keyring does not hold the second key alone"
serve "$work/tamper-first-key"
out=$(in_root "rm -f /var/lib/apt/lists/127.0.0.1[:_]*
apt-get update" 2>&1) && { printf '%s\n' "$out"; fail "$suite: apt took indexes signed by the retired key"; }
# (gpgv's words on Debian 11 and 12, sqv's on 13.)
grep -Eq "NO_PUBKEY ${key_a: -16}|Missing key $key_a" <<<"$out" || { printf '%s\n' "$out"; fail "$suite: apt refused the retired key's indexes, but not for its key"; }
say "$suite: apt-get update && apt-get upgrade brought brevio $third and the second key alone, with no warning; indexes signed by the first key are refused"

# brevio-verify installed as the README says, with its dpkg hook and
# rebuilders pinned in /etc/brevio (the gate off: no rebuilders file);
# then the README's removal leaves the machine as it was before its block.
serve "$work/repo"
in_root "apt-get update >/dev/null
apt-get install -y brevio-verify >/root/verify.log 2>&1 || { cat /root/verify.log; exit 1; }
[ -L /etc/dpkg/dpkg.cfg.d/brevio-verify ] || { echo 'no dpkg hook'; exit 1; }
install -d /etc/brevio/rebuilders.d && echo '# none yet' >/etc/brevio/rebuilders.off
$remove_block
{ $machine_state; } >/root/state.after
diff /root/state.before /root/state.after" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "$suite: the machine is not as it was before the README's block"; }
say "$suite: the README's removal takes brevio, brevio-verify with its hook, the keys and /etc/brevio, leaving the machine as it was before its block"
