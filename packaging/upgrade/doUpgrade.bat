#!/bin/sh
# doUpgrade.bat PROGRAM RECEIVED: the agent's self-update. The agent starts it
# for a verified kind-1 Upgrade naming its own service ("cmd /K doUpgrade.bat",
# which the platform runs as this script from the program's folder), with its
# registered program file and the file it received. A POSIX shell script
# despite its name, which the agent's protocol fixes. It runs in a session of
# its own, so the agent's stop does not end it, and:
#   1. checks that RECEIVED carries the upgrade key PROGRAM carries (with
#      carried-key.sh beside it, the check install.sh makes): an agent without
#      it would refuse every later upgrade, and only a person at the machine
#      could mend that. Otherwise nothing changes and the agent runs on;
#   2. stops the agent's service through the platform and waits until it has
#      stopped;
#   3. keeps PROGRAM as PROGRAM.bak and puts RECEIVED in its place with
#      PROGRAM's mode; RECEIVED is moved beside PROGRAM first, while the agent
#      still runs (an agent that starts clears the temporary folders of agents
#      that have ended), and its folder removed;
#   4. starts the service and checks, within 30 s, that it runs and listens;
#   5. if not, puts PROGRAM.bak back and starts that;
#   6. reports each step and the outcome in the event log (zu_service_host
#      events shows them) and in doUpgrade.log beside the program.
# One runs at a time: another started meanwhile (by a second agent under the
# same platform root, by hand, or by a replay that reaches the restarted agent
# while this one still checks it) changes nothing.
# Exit 0: upgraded; 1: rolled back, the old program runs; 2: failed, the
# service may not run; 3: another self-update runs, nothing changed; 4: RECEIVED
# does not carry PROGRAM's upgrade key, or PROGRAM's cannot be read, nothing
# changed; 64: usage.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
service="Tarnwell Update Agent"
check_seconds=30

if [ $# -ne 2 ]; then
  echo "usage: doUpgrade.bat PROGRAM RECEIVED" >&2
  exit 64
fi
program=$1
received=$2
dir=$(dirname -- "$program")
host=$dir/zu_service_host
log=$dir/doUpgrade.log
backup=$program.bak
staged=$program.received
key_check=$dir/carried-key.sh

# report error|warning|information TEXT
report() {
  printf '%s %s: %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" "$1" "$2" >>"$log"
  "$host" report "$service" "$1" "doUpgrade: $2" >/dev/null 2>&1 || true
}

# The agent's state as the platform gives it; run with a program known to run.
running() {
  "$1" -v 2>/dev/null | grep -q "The service is currently installed and running"
}

# The number of the event log's last record (0 when empty).
last_record() {
  n=$("$host" events 2>/dev/null | tail -n 1 | cut -d ' ' -f 1)
  case "$n" in '' | *[!0-9]*) echo 0 ;; *) echo "$n" ;; esac
}

# Starts the service with control program $1 and checks within the bound that
# it runs and has reported listening since. -start returns once the service
# runs, or has failed to: one that does not run then has failed.
start_and_check() {
  mark=$(last_record)
  "$1" -start >>"$log" 2>&1
  waited=0
  while [ "$waited" -lt $((check_seconds * 2)) ]; do
    running "$1" || return 1
    if "$host" events 2>/dev/null | awk -v mark="$mark" '$1 + 0 > mark + 0' |
      grep -q "Listening started on port"; then
      return 0
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  return 1
}

# Replaces file $2 by a copy of $1 with the mode of $3, through a rename.
# A copy that fails (a full disk) leaves no partial file behind.
put_in_place() {
  if cp -- "$1" "$2.new" && chmod --reference="$3" -- "$2.new" && mv -f -- "$2.new" "$2"; then
    return 0
  fi
  rm -f -- "$2.new"
  return 1
}

# The lock is the log's: it goes with this process, however it ends. The
# service that -start runs gets no descriptor of ours.
exec 9>>"$log"
if ! flock -n 9; then
  report error "another self-update runs; $received was not taken, nothing changed"
  exit 3
fi
report information "upgrade of $program with $received started"
if [ ! -f "$program" ] || [ ! -f "$received" ]; then
  report error "$program or $received is not a file; nothing changed"
  exit 2
fi
# Without the host nothing tells whether the new program runs and listens:
# every upgrade would be rolled back after the service had been stopped.
if [ ! -x "$host" ]; then
  report error "no $host to check the new program with; nothing changed"
  exit 2
fi
if [ ! -f "$key_check" ]; then
  report error "no $key_check to check the new program's upgrade key with; nothing changed"
  exit 2
fi
. "$key_check"
installed_key=$(carried_key_der "$program")
new_key=$(carried_key_der "$received")
# The agent that verified the upload carries a key: none read means the check
# cannot run here.
if [ -z "$installed_key" ]; then
  report error "no upgrade key can be read from $program (the check needs tr, grep, sort, od and base64); nothing changed"
  exit 4
fi
if [ -z "$new_key" ] && [ -n "$(carried_key_runs "$received")" ]; then
  report error "the new program carries key text that is not one whole upgrade key (a malformed one, or more than one key), so it may refuse every later upgrade; nothing changed"
  exit 4
fi
if [ -z "$new_key" ]; then
  report error "the new program carries no upgrade key, so it would refuse every later upgrade; nothing changed"
  exit 4
fi
if [ "$new_key" != "$installed_key" ]; then
  report error "the new program carries another upgrade key than $program, so it would refuse the upgrades signed for this one; nothing changed"
  exit 4
fi
report information "the new program carries the upgrade key of $program"
if ! mv -f -- "$received" "$staged"; then
  report error "could not move $received to $staged; nothing changed"
  exit 2
fi
rmdir -- "$(dirname -- "$received")" 2>/dev/null

# The agent sends its reply to the Upgrade first.
sleep 1
"$program" -stop >>"$log" 2>&1
waited=0
while running "$program" && [ "$waited" -lt $((check_seconds * 2)) ]; do
  sleep 0.5
  waited=$((waited + 1))
done
if running "$program"; then
  report error "the service did not stop; nothing changed"
  rm -f -- "$staged"
  exit 2
fi
report information "the service stopped"

if ! put_in_place "$program" "$backup" "$program"; then
  report error "no backup $backup; nothing changed"
  rm -f -- "$staged"
  start_and_check "$program" || report error "the old program does not run again"
  exit 2
fi
report information "kept the old program as $backup"
replaced=0
if put_in_place "$staged" "$program" "$backup"; then
  replaced=1
  report information "put the received file in place of $program"
else
  report error "could not put the received file in place of $program"
fi
rm -f -- "$staged"

# From here on the old program, which is known to run, controls the service.
if [ "$replaced" -eq 1 ] && start_and_check "$backup"; then
  report information "upgraded: the new program runs and listens"
  exit 0
fi
if [ "$replaced" -eq 1 ]; then
  report warning "the new program did not run and listen within ${check_seconds} s; putting $backup back"
  "$backup" -stop >>"$log" 2>&1
  if ! put_in_place "$backup" "$program" "$backup"; then
    report error "could not put $backup back; the service does not run"
    exit 2
  fi
fi
if start_and_check "$backup"; then
  report warning "rolled back: the old program runs and listens again"
  exit 1
fi
report error "rolled back, but the old program does not run and listen"
exit 2
