#!/usr/bin/env bash
# The local account the SSH peer tests log in as. Test programs of any build
# on this machine may use it at once: the first to need it creates it with a
# password made at random, each program holds a shared flock on "held" in
# the account's state folder for as long as it runs, and a sweep that finds no
# holder removes the account (or locks it, when it was there before the tests
# made it) and the folder. The kernel drops the flock of a killed program, so
# the sweep after a time-out or a crash still finds the account free.
# usage: sshd_test_user.sh acquire|sweep|held USER [SECONDS]
#   acquire  sets the account up if needed and prints the state folder (the
#            last line of its output, the tools' messages go to stderr), which
#            holds the password ("password", root's only) and "held"; the caller
#            then takes its shared flock on "held" and checks that file is still
#            the one linked there (a sweep may have ended the account meanwhile).
#            A holder names each /tmp/tw-sshd-XXXXXX folder it makes by an empty
#            file of that name in "folders"
#   sweep    ends the account unless a program holds it, and the folders its
#            holders named (a killed one leaves its own); with SECONDS, waits
#            that long for the holders to let go: after an interrupted run
#            its programs may still be ending
#   held     exits 0 when a program holds the account
# Exits 77 when there is an account to end, but not as root.
set -euo pipefail
command=${1:-}
user=${2:-}
[[ "$user" =~ ^[a-z_][a-z0-9_-]{0,30}$ ]] || {
  echo "usage: sshd_test_user.sh acquire|sweep|held USER [SECONDS]" >&2
  exit 2
}
wait_seconds=${3:-0}
[[ "$wait_seconds" =~ ^[0-9]{1,4}$ ]] || {
  echo "usage: sshd_test_user.sh acquire|sweep|held USER [SECONDS]" >&2
  exit 2
}
# Root's own folder: nobody else can plant files or links in it.
state=/run/tw-sshd-$user

# Locks the state folder, made first if needed, with fd 9: every edit happens
# under it. A sweep removes the folder while it holds it, so a waiter that gets
# a folder no longer linked under the name goes round again.
lock_state() {
  while :; do
    [ -d "$state" ] || mkdir -m 0700 "$state" || [ -d "$state" ]
    if ! { exec 9<"$state"; } 2>/dev/null; then
      [ -d "$state" ] || continue
      echo "cannot open $state" >&2
      exit 1
    fi
    flock 9
    [ "$(stat -L -c %d:%i "/proc/$$/fd/9")" = "$(stat -c %d:%i "$state" 2>/dev/null)" ] && return 0
    exec 9<&-
  done
}

exists() { id -u "$user" >/dev/null 2>&1; }

acquire() {
  lock_state
  if ! exists; then
    useradd -m -s /bin/sh "$user" >&2
    echo created >"$state/origin"
    rm -f "$state/password"
  elif [ ! -e "$state/origin" ]; then
    # There before the tests: locked at the end, not removed.
    echo found >"$state/origin"
  fi
  if [ ! -s "$state/password" ]; then
    local password
    password=$(head -c 24 /dev/urandom | base64)
    printf '%s:%s\n' "$user" "$password" | chpasswd >&2
    (umask 077 && printf '%s' "$password" >"$state/password")
  fi
  : >>"$state/held"
  mkdir -p "$state/folders"
  echo "$state"
}

sweep() {
  # Left by earlier versions of these tests.
  rm -f /tmp/tw-sshd-user.lock 2>/dev/null || true
  # Nothing to end (and no need of root to find that out).
  [ -d "$state" ] || exists || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "sshd_test_user.sh: only root can end the account $user; it is left as it is" >&2
    exit 77
  fi
  lock_state
  if [ -e "$state/held" ]; then
    # Kept until the folder is gone: a program that opened "held" before waits
    # on it, then finds it unlinked and sets the account up again.
    exec 8<"$state/held"
    if [ "$wait_seconds" -gt 0 ]; then
      flock -w "$wait_seconds" -x 8 || return 0
    else
      flock -n -x 8 || return 0
    fi
  fi
  local record folder
  for record in "$state"/folders/tw-sshd-??????; do
    folder=/tmp/${record##*/}
    # Only what a holder made: root's own folder, not a link put there since.
    if [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$(stat -c %u "$folder")" = 0 ]; then
      rm -rf -- "$folder"
    fi
  done
  if exists; then
    local out
    # Nothing of a killed test may outlive it as this user: a remote scp
    # blocked opening a FIFO whose reader died waits for ever otherwise.
    pkill -KILL -u "$user" 2>/dev/null || true
    if [ "$(cat "$state/origin" 2>/dev/null)" = created ]; then
      # -f: a session a killed test left behind must not keep the account.
      out=$(userdel -f -r "$user" 2>&1) || {
        echo "userdel $user: $out" >&2
        return 1
      }
    else
      # Another version's leftover or someone's own account: no password
      # opens it any more.
      out=$(usermod -L "$user" 2>&1) || {
        echo "usermod $user: $out" >&2
        return 1
      }
    fi
  fi
  rm -rf "$state"
}

held() {
  [ -e "$state/held" ] && ! flock -n -x "$state/held" true
}

case $command in
  acquire) acquire ;;
  sweep) sweep ;;
  held) held ;;
  *)
    echo "usage: sshd_test_user.sh acquire|sweep|held USER [SECONDS]" >&2
    exit 2
    ;;
esac
