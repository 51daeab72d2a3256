#!/usr/bin/env bash
# After the SSH peer tests, from outside: their account is gone (home and
# state folder too) or locked, and no password the repository ever held for it
# opens it, tried with OpenSSH's client against an sshd on a loopback port
# that lets passwords in as the system's own sshd does (PAM). A run of another
# build that still holds the account keeps it set up, with a password of its
# own; then only the login is tried.
# usage: check_sshd_test_user.sh <tests folder> USER
# Exits 77 (skipped) without root or sshd, which the check needs.
set -euo pipefail
tests=$1
user=$2
# Written in the tests' code once.
published=("Tw-pass 7!x")
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || {
  echo "needs root to read /etc/shadow and to run sshd"
  exit 77
}
[ ! -e /tmp/tw-sshd-user.lock ] || fail "/tmp/tw-sshd-user.lock is left"
if bash "$tests/shared/loam/terminal/sshd_test_user.sh" held "$user"; then
  echo "$user is held by a test run in progress"
else
  if entry=$(getent shadow "$user"); then
    hash=$(cut -d: -f2 <<<"$entry")
    [[ "$hash" == '!'* || "$hash" == '*'* ]] || fail "$user is left unlocked"
  else
    [ ! -e "/home/$user" ] || fail "/home/$user is left"
  fi
  # Killed ones may still wait for their parent to reap them.
  if id -u "$user" >/dev/null 2>&1 && ps -o stat= -u "$user" | grep -qv '^Z'; then
    fail "processes of $user are left: $(ps -o pid=,stat=,args= -u "$user" | head -n 5)"
  fi
  # The state folder of sshd_test_user.sh, the lock of the account's users.
  [ ! -e "/run/tw-sshd-$user" ] || fail "/run/tw-sshd-$user is left"
fi

[ -x /usr/sbin/sshd ] || {
  echo "no /usr/sbin/sshd to try the passwords on"
  exit 77
}
scratch=$(mktemp -d)
sshd_pid=
stop() {
  [ -z "$sshd_pid" ] || { kill "$sshd_pid" && wait "$sshd_pid"; } 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT
ssh-keygen -q -t ed25519 -N '' -f "$scratch/host" </dev/null
port=$(python3 "$tests/scripts/free_port.py")
mkdir -p /run/sshd
cat >"$scratch/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $scratch/host
PidFile none
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication yes
PubkeyAuthentication no
EOF
mkfifo "$scratch/log"
/usr/sbin/sshd -D -e -f "$scratch/sshd_config" 2>"$scratch/log" &
sshd_pid=$!
exec 3<"$scratch/log"
listening=
while IFS= read -r -t 60 line <&3; do
  [[ "$line" != *"Server listening on"* ]] || {
    listening=1
    break
  }
done
[ -n "$listening" ] || fail "sshd did not start: $line"
# The rest of sshd's log is not needed, but it must not fill the pipe.
cat <&3 >/dev/null &

# The client types the password it is given at each prompt, once.
printf '#!/bin/sh\nprintf "%%s\\n" "$TW_TRY_PASSWORD"\n' >"$scratch/askpass"
chmod 0700 "$scratch/askpass"
for password in "${published[@]}"; do
  out=$(TW_TRY_PASSWORD=$password SSH_ASKPASS=$scratch/askpass SSH_ASKPASS_REQUIRE=force \
    timeout 60 ssh -F /dev/null -v -p "$port" -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no -o GSSAPIAuthentication=no \
    -o PreferredAuthentications=password,keyboard-interactive -o NumberOfPasswordPrompts=1 \
    "$user@127.0.0.1" true </dev/null 2>&1) || true
  [[ "$out" != *"Authenticated to 127.0.0.1"* ]] || fail "the password \"$password\" opens $user"
  [[ "$out" == *"Permission denied"* ]] || fail "the login was not tried: $out"
done
echo "$user: absent or locked, and no published password opens it"
