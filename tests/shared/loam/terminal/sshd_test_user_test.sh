#!/usr/bin/env bash
# sshd_test_user.sh on an account of its own: programs that hold the account
# share one password made for it, a sweep leaves a held account alone, ends it
# once its holders are killed (home and state folder too), and only locks the
# password of an account that was there before, which a later set-up opens
# again.
# usage: sshd_test_user_test.sh <terminal tests folder>
# Exits 77 (skipped) without root.
set -euo pipefail
[ "$(id -u)" = 0 ] || {
  echo "needs root to add and remove accounts"
  exit 77
}
script=$1/sshd_test_user.sh
user=twacct$$
state=/run/tw-sshd-$user
holders=()
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
folders=()
finish() {
  for pid in "${holders[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  if id -u "$user" >/dev/null 2>&1; then
    pkill -KILL -u "$user" 2>/dev/null || true
    userdel -f -r "$user" 2>/dev/null || true
  fi
  [ -z "${stray_uid:-}" ] || pkill -KILL -u "$stray_uid" 2>/dev/null || true
  rm -rf "$state" "${folders[@]}"
}
trap finish EXIT
account() { bash "$script" "$1" "$user"; }
. "$1/../../../scripts/eventually.sh"
eventually_gone() { eventually eval '! stray_left'; }
# Holds the account as a test program does, in a process of its own, and
# returns once the flock is taken; its pid is the last of holders.
hold() {
  local fd line
  exec {fd}< <(exec bash -c 'exec 9<"$1" && flock -s 9 && echo held && exec sleep 600' _ "$state/held")
  holders+=("$!")
  read -r -t 60 -u "$fd" line && [ "$line" = held ] || fail "no hold taken"
  exec {fd}<&-
}
# Kills a holder and waits for its end, by which its flock is gone.
kill_holder() {
  kill -9 "${holders[$1]}"
  wait "${holders[$1]}" 2>/dev/null || true
}
shadow_field() { getent shadow "$user" | cut -d: -f"$1"; }

# Set up once for two programs: one password, root's only.
[ "$(account acquire)" = "$state" ] || fail "acquire printed another folder"
password=$(cat "$state/password")
[ "${#password}" -ge 32 ] || fail "short password: ${#password} characters"
[ "$(account acquire)" = "$state" ] || fail "second acquire"
[ "$(cat "$state/password")" = "$password" ] || fail "the second program got another password"
[ "$(stat -c %a "$state")" = 700 ] && [ "$(stat -c %a "$state/password")" = 600 ] ||
  fail "state readable by others: $(stat -c '%a %n' "$state" "$state/password")"
[[ "$(shadow_field 2)" == '$'* ]] || fail "no password set: $(shadow_field 2)"
hold
hold
# Anyone but root is told so, and changes nothing. The script comes on
# standard input, run from /: the checkout may lie in a folder only root
# can read (root's home, a mktemp -d folder).
status=0
out=$(cd / && runuser -u nobody -- bash -s -- sweep "$user" <"$script" 2>&1) || status=$?
[ "$status" -eq 77 ] && [[ "$out" == *"only root"* ]] || fail "a sweep by nobody: $status $out"
id -u "$user" >/dev/null || fail "a sweep by nobody removed the account"
# The scratch folder of a holder's sshd, named in the state folder as a test
# program names its own; one nobody named beside it.
folders+=("$(mktemp -d /tmp/tw-sshd-XXXXXX)" "$(mktemp -d /tmp/tw-sshd-XXXXXX)")
: >"$state/folders/${folders[0]#/tmp/}"

# Held by either: the sweep leaves it.
account sweep
account held || fail "held not seen"
id -u "$user" >/dev/null || fail "a held account was removed"
kill_holder 0
account sweep
id -u "$user" >/dev/null || fail "removed while its second holder runs"
# The last holder killed: the next sweep ends everything, a process left
# running as the account by the killed program too.
stray_uid=$(id -u "$user")
(cd / && exec runuser -u "$user" -- sleep 600 >/dev/null 2>&1) &
stray=$!
eventually pgrep -u "$stray_uid" sleep >/dev/null || fail "no process of the account started"
kill_holder 1
if account held; then fail "a killed holder still counts"; fi
account sweep
# Not ended, it would sleep its 600 s: ask whether it is gone, not wait.
stray_left() { pgrep -u "$stray_uid" sleep >/dev/null; }
if eventually_gone; then :; else fail "a process of the account outlived the sweep"; fi
wait "$stray" 2>/dev/null || true
if id -u "$user" >/dev/null 2>&1; then fail "the account outlived its holders"; fi
[ ! -e "/home/$user" ] || fail "home left"
[ ! -e "$state" ] || fail "state folder left"
[ ! -e "${folders[0]}" ] || fail "the holders' sshd folder left"
[ -d "${folders[1]}" ] || fail "a folder no holder named was removed"
account sweep || fail "a sweep with nothing to end"

# A run interrupted while its programs still end: the sweep told to wait for
# them ends the account once the last has let go.
account acquire >/dev/null
hold
bash "$script" sweep "$user" 60 &
sweeper=$!
waits=0
until pgrep -P "$sweeper" -f '^flock -w' >/dev/null; do
  kill -0 "$sweeper" 2>/dev/null || fail "the sweep ended without waiting for the holder"
  [ $((waits += 1)) -lt 1200 ] || fail "the sweep does not wait"
  sleep 0.05
done
kill_holder 2
wait "$sweeper" || fail "the waiting sweep failed"
if id -u "$user" >/dev/null 2>&1; then fail "the waiting sweep left the account"; fi
[ ! -e "$state" ] || fail "the waiting sweep left the state folder"

# An account there before: its password is replaced, and at the end it is
# locked, not removed.
useradd -m -s /bin/sh "$user"
echo "$user:$(head -c 24 /dev/urandom | base64)" | chpasswd
before=$(shadow_field 2)
account acquire >/dev/null
[ "$(shadow_field 2)" != "$before" ] || fail "the earlier password still opens it"
account sweep
[[ "$(shadow_field 2)" == '!'* ]] || fail "not locked: $(getent shadow "$user")"
[ -d "/home/$user" ] || fail "the home of an earlier account was removed"
[ ! -e "$state" ] || fail "state folder left"
# The tests' next run opens it again, and locks it again at its end.
account acquire >/dev/null
[[ "$(shadow_field 2)" == '$'* ]] || fail "not opened again: $(getent shadow "$user")"
account sweep
[[ "$(shadow_field 2)" == '!'* ]] || fail "not locked again"

# A name that could reach a path or an option is refused before anything.
for bad in "../x" "-r" "" "a b"; do
  if bash "$script" acquire "$bad" 2>/dev/null; then fail "name \"$bad\" taken"; fi
done
echo "sshd_test_user.sh: shared, held, swept and locked as expected"
