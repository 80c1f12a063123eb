#!/usr/bin/env bash
# Publications that meet, on copies of the first publication (releases.sh):
# two runs on one tree, with two releases, the second started 0 to 1.5 s
# after the first, end well or refuse in their own words; a run that finds
# the tree locked waits, saying so, and past its limit refuses, publishing
# nothing; one started while another writes its indexes waits for that one
# to end; one killed with SIGKILL at each eighth of its course is completed
# by the same command run again. After each, every file that InRelease,
# the Packages indexes and each repomd.xml name is there with its sum
# (check_tree.py), with every version that a run which ended well
# published.
#
#   publications_test.sh WORK
# shellcheck source=packaging/repository/tests/common.sh
. "$(dirname "$0")/common.sh"
use_releases
GNUPGHOME=$ROTATION gpg --batch --export "$key_a" "$key_b" >"$work/rotation-keys.gpg"
# Publishes RELEASE into TREE in a session of its own, writing LOG, signed
# by the second key, which the keyring packages of both later releases hold.
publish_into() { # TREE RELEASE LOG [VAR=VALUE...]
  env GNUPGHOME="$ROTATION" BREVIO_ARCHIVE_KEYS="$key_a $key_b" BREVIO_SIGNING_KEY="$key_b" BREVIO_REPO_URL="$repo_url" "${@:4}" \
    setsid "$repository" "$1" "$2" >"$3" 2>&1
}
whole_race() { whole "$race" "$work/rotation-keys.gpg" "$@"; } # VERSION...
refusal='^repository: .*: another publication was still running after [0-9]* s: nothing published$'
race=$work/race
for offset in 0 0.1 0.3 0.6 1 1.5; do
  rm -rf "$race"
  cp -a "$releases/repo1" "$race"
  publish_into "$race" "$next_release" "$work/race-first.log" &
  first_pid=$!
  sleep "$offset"
  publish_into "$race" "$third_release" "$work/race-second.log" &
  second_pid=$!
  published=("$version")
  for run in "first:$first_pid:$next" "second:$second_pid:$third"; do
    IFS=: read -r which pid v <<<"$run"
    status=0
    wait "$pid" || status=$?
    if [ $status -eq 0 ]; then
      published+=("$v")
    else
      grep -q "$refusal" "$work/race-$which.log" ||
        { cat "$work/race-$which.log"; fail "of two publications $offset s apart, the $which ended $status"; }
    fi
  done
  whole_race "${published[@]}"
  say "two publications $offset s apart: the tree is whole and holds ${published[*]}"
done

# With the lock held: a run waits, saying so, and goes on once it is free;
# past its limit it refuses, and the tree stays as it was.
rm -rf "$race"
cp -a "$releases/repo1" "$race"
flock "$race/.lock" sleep 2 &
holder=$!
sleep 0.5
publish_into "$race" "$next_release" "$work/race-wait.log" BREVIO_REPOSITORY_WAIT=30 ||
  { cat "$work/race-wait.log"; fail "a publication that waited for the lock failed"; }
wait "$holder"
grep -q '^repository: .*: another publication is running; waiting for it to end (up to 30 s' "$work/race-wait.log" ||
  { cat "$work/race-wait.log"; fail "a publication waited for the lock without saying so"; }
whole_race "$version" "$next"
flock "$race/.lock" sleep 5 &
holder=$!
sleep 0.5
before=$(tree_state "$race")
status=0
publish_into "$race" "$third_release" "$work/race-refused.log" BREVIO_REPOSITORY_WAIT=1 || status=$?
[ $status -ne 0 ] && grep -q "$refusal" "$work/race-refused.log" ||
  { cat "$work/race-refused.log"; fail "a publication that could not have the lock did not refuse in its own words"; }
[ "$(tree_state "$race")" = "$before" ] || fail "a publication refused for the lock changed the tree"
wait "$holder"
say "a publication waits for the lock, saying so; past BREVIO_REPOSITORY_WAIT it refuses, and publishes nothing"

# The lock holds to the end of a run: a publication started while another
# writes its indexes (held there, in an apt-ftparchive that waits) waits
# for that one to end, and says so.
mkdir -p "$work/slow-bin"
cat >"$work/slow-bin/apt-ftparchive" <<'SLOW'
#!/bin/sh
[ -e "$BREVIO_TEST_WRITING" ] || { : >"$BREVIO_TEST_WRITING"; sleep 4; }
exec /usr/bin/apt-ftparchive "$@"
SLOW
chmod 755 "$work/slow-bin/apt-ftparchive"
rm -rf "$race" "$work/writing"
cp -a "$releases/repo1" "$race"
publish_into "$race" "$next_release" "$work/race-slow.log" PATH="$work/slow-bin:$PATH" BREVIO_TEST_WRITING="$work/writing" &
first_pid=$!
for _ in $(seq 600); do [ -e "$work/writing" ] || ! kill -0 "$first_pid" 2>/dev/null || sleep 0.1; done
[ -e "$work/writing" ] || { cat "$work/race-slow.log"; fail "the first publication never wrote its indexes"; }
publish_into "$race" "$third_release" "$work/race-after.log" BREVIO_REPOSITORY_WAIT=60 &
second_pid=$!
wait "$first_pid" || { cat "$work/race-slow.log"; fail "the publication held in its indexes failed"; }
first_ended=$(date +%s%N)
kill -0 "$second_pid" 2>/dev/null || { cat "$work/race-after.log"; fail "a publication started while another wrote its indexes ended before it: the lock was let go"; }
wait "$second_pid" || { cat "$work/race-after.log"; fail "the publication that waited failed"; }
grep -q '^repository: .*: another publication is running; waiting for it to end' "$work/race-after.log" ||
  { cat "$work/race-after.log"; fail "a publication started while another wrote its indexes did not wait for it"; }
whole_race "$version" "$next" "$third"
say "a publication started while another writes its indexes waits for it to end ($(( ($(date +%s%N) - first_ended) / 1000000 )) ms after it)"

# Killed (SIGKILL, the whole process group) at points through a
# publication, then run again: the second run completes it.
rm -rf "$race"
cp -a "$releases/repo1" "$race"
started=$(date +%s%N)
publish_into "$race" "$next_release" "$work/race-whole.log" || { cat "$work/race-whole.log"; fail "a publication failed"; }
took=$((($(date +%s%N) - started) / 1000000))
for eighth in 1 2 3 4 5 6 7; do
  rm -rf "$race"
  cp -a "$releases/repo1" "$race"
  publish_into "$race" "$next_release" "$work/race-killed.log" &
  pid=$!
  sleep "$((took * eighth / 8 / 1000)).$(printf '%03d' $((took * eighth / 8 % 1000)))"
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  publish_into "$race" "$next_release" "$work/race-again.log" ||
    { cat "$work/race-again.log"; fail "after a kill at $eighth/8 of a publication, the same command failed"; }
  whole_race "$version" "$next"
done
say "a publication killed at each eighth of its $took ms, then run again: the tree is whole and holds $version and $next"
rm -rf "$race"
