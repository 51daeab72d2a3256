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
#   2. keeps PROGRAM as PROGRAM.bak (a second name of the same file: no room
#      needed), then moves RECEIVED beside PROGRAM as PROGRAM.received, synced,
#      when there is room for it, while the agent still runs (an agent that
#      starts clears the temporary folders of agents that have ended);
#   3. writes the trial marker PROGRAM.trial (synced with its folder) and
#      holds a lock on it while it runs: from here until the commit, whatever
#      starts the service once this script is gone (the boot host, -start)
#      first puts PROGRAM.bak back;
#   4. stops the agent's service through the platform and waits until it has
#      stopped, then renames PROGRAM.received over PROGRAM;
#   5. starts the service and keeps the new program on trial: it must run and
#      listen within 30 s, then go on running and answering a Connect on its
#      port (asked with the old program's "-connect PORT") for 10 s more; then
#      the marker goes (the commit);
#   6. otherwise stops it and lets go of the marker: the start that follows
#      puts PROGRAM.bak back (a rename) before it runs the program;
#   7. obeys a stop from outside (the service's -stop, the boot host's stop or
#      shutdown, an uninstall): it starts nothing after one, and a new program
#      that ran and listened until it was stopped is kept;
#   8. reports each step and the outcome in the event log (zu_service_host
#      events shows them) and in doUpgrade.log beside the program.
# Every swap is a rename in the program's folder, and a file is synced before
# it is renamed into place, so a power cut at any point leaves the old or the
# new program whole, and a trial that did not commit is undone at the next
# start.
# One runs at a time: another started meanwhile (by a second agent under the
# same platform root, by hand, or by a replay that reaches the restarted agent
# while this one still checks it) changes nothing.
# Exit 0: upgraded; 1: rolled back, the old program runs; 2: failed, the
# service may not run; 3: another self-update runs, nothing changed; 4: RECEIVED
# does not carry PROGRAM's upgrade key, or PROGRAM's cannot be read, nothing
# changed; 5: the service was stopped or removed from outside, and nothing was
# started after that; 64: usage.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
service="Tarnwell Update Agent"
start_seconds=30
trial_seconds=10
# Tests shorten the wait for a start and the silence borne (never set in use).
case "${DOUPGRADE_TEST_START_SECONDS:-}" in '' | *[!0-9]*) ;; *) start_seconds=$DOUPGRADE_TEST_START_SECONDS ;; esac
# Kept free beyond the received file: the marker and the log's lines.
spare_bytes=1048576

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
marker=$program.trial
key_check=$dir/carried-key.sh
host_lock=${ZU_PLATFORM_ROOT:-/var/lib/tarnwell}/boot-host.lock

# Descriptor 9 holds the one-at-a-time lock, 8 the trial marker's: no child
# gets them (8>&- 9>&- on each), so they go with this process alone.

# report error|warning|information TEXT
report() {
  printf '%s %s: %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" "$1" "$2" >>"$log"
  "$host" report "$service" "$1" "doUpgrade: $2" >/dev/null 2>&1 8>&- 9>&- || true
}

# Tests hold the script at a named step: DOUPGRADE_HOLD_AT names it, and
# there the script writes the step's name to the FIFO DOUPGRADE_HOLD_FIFO,
# then reads one line from it before it goes on.
hold() {
  [ "${DOUPGRADE_HOLD_AT:-}" = "$1" ] && [ -p "${DOUPGRADE_HOLD_FIFO:-}" ] || return 0
  echo "$1" >"$DOUPGRADE_HOLD_FIFO"
  read -r _ <"$DOUPGRADE_HOLD_FIFO" || true
}

# Makes what was written or renamed in the program's folder durable.
sync_folder() { sync -- "$dir" 2>/dev/null 8>&- 9>&- || sync 8>&- 9>&-; }

# The agent's state as the platform gives it, asked through program $1
# (bounded: a program that hangs counts as not running).
running() {
  timeout 30 "$1" -v 2>/dev/null 8>&- 9>&- | grep -q "The service is currently installed and running"
}
# The service is still registered (an uninstall removes it).
installed() { "$host" program "$service" >/dev/null 2>&1 8>&- 9>&-; }
# A boot host runs under this platform root (it holds its lock).
host_runs() { [ -e "$host_lock" ] && ! flock -n -s "$host_lock" true 2>/dev/null 8>&- 9>&-; }

# The number of the event log's last record (0 when empty).
last_record() {
  n=$("$host" events 2>/dev/null 8>&- 9>&- | tail -n 1 | cut -d ' ' -f 1)
  case "$n" in '' | *[!0-9]*) echo 0 ;; *) echo "$n" ;; esac
}
# The event log's records after record $1 hold text $2.
logged_since() {
  "$host" events 2>/dev/null 8>&- 9>&- | awk -v mark="$1" '$1 + 0 > mark + 0' | grep -qF -- "$2"
}
# The agent's line once it listens (its port follows).
listening="$service [109] Listening started on port ["
# The service answers a Connect on the port it reported listening on since
# record $1, asked through program $2 ("-connect PORT"; one that does not
# know the option, 87, hands the asking to PROGRAM). An ask lasts no longer
# than the silence borne.
answers() {
  port=$("$host" events 2>/dev/null 8>&- 9>&- | awk -v mark="$1" '$1 + 0 > mark + 0' |
    grep -F -- "$listening" | sed -n 's/.*Listening started on port \[\([0-9]*\)\]\..*/\1/p' |
    tail -n 1)
  [ -n "$port" ] || return 1
  timeout "$start_seconds" "$2" -connect "$port" >/dev/null 2>&1 8>&- 9>&-
  asked=$?
  if [ "$asked" -eq 87 ] && [ "$2" != "$program" ]; then
    timeout "$start_seconds" "$program" -connect "$port" >/dev/null 2>&1 8>&- 9>&-
    asked=$?
  fi
  [ "$asked" -eq 0 ]
}
# The service took a stop control since record $1 (the frame reports 108).
stopped_by_control() { logged_since "$1" "$service [108] "; }

# Starts the service with control program $1, then asks through program $2
# until it runs, has reported listening since and answers a Connect; then
# until it has run on and answered for $3 seconds more. $4 names the step
# (for hold) once it was started. -start returns once the service runs, or
# has failed to: one that does not run then has failed. Sets outcome: ran,
# ended (it does not run), failed (it did not listen in time), silent (it
# runs but answered no Connect for 30 s) or stopped (a stop control from
# outside); listened is 1 once it listened.
start_and_check() {
  mark=$(last_record)
  "$1" -start >>"$log" 2>&1 8>&- 9>&-
  hold "$4"
  begun=$(date +%s)
  listened=0
  listened_at=0
  while :; do
    if ! running "$2"; then
      outcome=ended
      if stopped_by_control "$mark"; then
        outcome=stopped
        if logged_since "$mark" "$listening"; then listened=1; fi
      fi
      return 1
    fi
    now=$(date +%s)
    if [ "$listened" -eq 0 ] && logged_since "$mark" "$listening"; then
      listened=1
      listened_at=$now
      answered_at=$now
    fi
    if [ "$listened" -eq 1 ]; then
      if answers "$mark" "$2"; then
        answered_at=$now
        if [ $((now - listened_at)) -ge "$3" ]; then
          outcome=ran
          return 0
        fi
      elif ! running "$2"; then
        continue
      elif [ $((now - answered_at)) -ge "$start_seconds" ]; then
        # A refusal (a full agent answers 1030) is tried again; silence
        # for as long as a start may take is not.
        outcome=silent
        return 1
      fi
    fi
    if [ "$listened" -eq 0 ] && [ $((now - begun)) -ge "$start_seconds" ]; then
      outcome=failed
      return 1
    fi
    sleep 0.5 8>&- 9>&-
  done
}

# Ends the run before the swap: what this run made goes, the program stays.
nothing_changed() {
  rm -f -- "$staged" "$staged.new" "$marker" "$marker.new"
  sync_folder
  report "$1" "$2; nothing changed"
  exit "$3"
}

# A stop or an uninstall from outside after the swap: nothing is started.
# A new program that never ran well stays on trial: the next start puts the
# backup back. With $2 = outside (a stop control came), a bounded look tells
# an uninstall apart: its -u removes the service right after its stop.
left_stopped() {
  if [ "${2:-}" = outside ]; then
    looked=0
    while installed && [ "$looked" -lt 10 ]; do
      sleep 0.5 8>&- 9>&-
      looked=$((looked + 1))
    done
  fi
  if installed; then
    report warning "$1; the service is not started again"
  else
    report warning "$1, and the service was removed (uninstalled); it is not started again"
  fi
  exit 5
}

# The lock is the log's: it goes with this process, however it ends.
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
hold keyed

# What a run that was killed left: its partial files go. Its trial, if its
# program runs (it took this self-update), has run well: it is kept.
rm -f -- "$staged" "$staged.new" "$backup.new" "$marker.new"
if [ -e "$marker" ]; then
  if running "$program"; then
    rm -f -- "$marker"
    sync_folder
    report warning "an earlier self-update ended before it committed; its program runs and took this self-update, so it is kept"
  else
    report error "an earlier self-update ended before it committed and the service does not run; its next start puts $backup back; nothing changed"
    exit 2
  fi
fi

# Room: the received file comes beside the program only when there is room
# for it and the steps after it (the marker, the log's lines). On the same
# file system it is renamed and needs none.
received_bytes=$(stat -c %s -- "$received")
program_bytes=$(stat -c %s -- "$program")
free_bytes=$(($(df -P -k -- "$dir" | awk 'NR == 2 { print $4 }') * 1024))
same_disk=0
if [ "$(stat -c %d -- "$received")" = "$(stat -c %d -- "$dir")" ]; then same_disk=1; fi
if [ "$same_disk" -eq 0 ] && [ "$free_bytes" -lt $((received_bytes + spare_bytes)) ]; then
  nothing_changed error "no room in $dir for the new program ($received_bytes bytes and $spare_bytes to spare; $free_bytes free)" 2
fi

# The backup: a second name of the program in its folder, which needs no
# room; only where the file system has no hard links, a synced copy.
# (A run cut short may have made it already.)
if [ ! "$backup" -ef "$program" ]; then
  if ! ln -- "$program" "$backup.new" 2>/dev/null; then
    if [ "$free_bytes" -lt $((program_bytes + received_bytes + spare_bytes)) ] ||
      ! cp -p -- "$program" "$backup.new" || ! sync -- "$backup.new"; then
      rm -f -- "$backup.new"
      report error "no backup $backup: no room for a copy of $program in $dir; nothing changed"
      exit 2
    fi
  fi
  if ! mv -f -- "$backup.new" "$backup"; then
    rm -f -- "$backup.new"
    report error "no backup $backup; nothing changed"
    exit 2
  fi
  sync_folder
fi
report information "kept the old program as $backup"
hold backed-up

# The received file beside the program, synced before it has its name; a
# copy that fails (the disk filled meanwhile) leaves no partial file.
moved=0
if [ "$same_disk" -eq 1 ]; then
  mv -f -- "$received" "$staged.new" && moved=1
else
  cp -- "$received" "$staged.new" 2>>"$log" && moved=1
fi
if [ "$moved" -eq 0 ] || ! chmod --reference="$program" -- "$staged.new" ||
  ! sync -- "$staged.new" || ! mv -f -- "$staged.new" "$staged"; then
  nothing_changed error "could not move $received to $staged" 2
fi
rm -f -- "$received"
rmdir -- "$(dirname -- "$received")" 2>/dev/null
sync_folder
hold staged

# The trial marker, locked before it has its name; file= is the new
# program's file serial number, so a start can tell a program someone else
# put in place since. (A failed redirection of exec would end the script:
# true makes the file first.)
if ! true 2>/dev/null >"$marker.new"; then
  nothing_changed error "could not write the trial marker $marker" 2
fi
exec 8>"$marker.new"
if ! flock -n 8 ||
  ! printf 'trial=%s\nbackup=%s\nlog=%s\nfile=%s\n' "$program" "$backup" "$log" \
    "$(stat -c %i -- "$staged")" >&8 ||
  ! sync -- "$marker.new" || ! mv -f -- "$marker.new" "$marker"; then
  nothing_changed error "could not write the trial marker $marker" 2
fi
sync_folder
hold marked

# The agent sends its reply to the Upgrade first.
sleep 1 8>&- 9>&-
host_ran=0
if host_runs; then host_ran=1; fi
if ! running "$program"; then
  nothing_changed warning "the service was not running when the self-update came to stop it (stopped from outside: its -stop, the boot host's stop or shutdown, or an uninstall); it is not started" 5
fi
"$program" -stop >>"$log" 2>&1 8>&- 9>&-
waited=0
while running "$program" && [ "$waited" -lt $((start_seconds * 2)) ]; do
  sleep 0.5 8>&- 9>&-
  waited=$((waited + 1))
done
if running "$program"; then
  nothing_changed error "the service did not stop" 2
fi
report information "the service stopped"
hold stopped

if ! installed; then
  nothing_changed warning "the service was removed (uninstalled) during the self-update; it is not started" 5
fi
if [ "$host_ran" -eq 1 ] && ! host_runs; then
  nothing_changed warning "the boot host stopped during the self-update; the service is not started" 5
fi
if ! mv -f -- "$staged" "$program"; then
  rm -f -- "$staged"
  "$program" -start >>"$log" 2>&1 8>&- 9>&-
  nothing_changed error "could not put the received file in place of $program" 2
fi
sync_folder
report information "put the received file in place of $program; on trial until it commits"
hold swapped

# A stop from outside may have come meanwhile.
if ! installed; then
  left_stopped "the service was removed during the self-update before the new program started"
fi
if [ "$host_ran" -eq 1 ] && ! host_runs; then
  left_stopped "the boot host stopped during the self-update before the new program started; it stays on trial, and the next start puts $backup back"
fi

# From here on the old program, which is known to run, controls the service.
if start_and_check "$backup" "$backup" "$trial_seconds" started; then
  rm -f -- "$marker"
  sync_folder
  report information "upgraded: the new program runs and listens; it ran and answered Connect ${trial_seconds} s on trial and is committed"
  exit 0
fi
if [ "$outcome" = stopped ]; then
  if [ "$listened" -eq 1 ]; then
    rm -f -- "$marker"
    sync_folder
    left_stopped "the service was stopped from outside while the new program was on trial, after it had run and listened; the new program is kept (committed)" outside
  fi
  left_stopped "the service was stopped from outside before the new program listened; it stays on trial, and the next start puts $backup back" outside
fi
hold rolling-back
if [ "$outcome" = ended ] && [ "$listened" -eq 1 ]; then
  report warning "the new program ended within ${trial_seconds} s of listening; putting $backup back"
elif [ "$outcome" = ended ]; then
  report warning "the new program ended before it listened; putting $backup back"
elif [ "$outcome" = silent ]; then
  report warning "the new program runs and listens but answered no Connect on port $port for ${start_seconds} s; putting $backup back"
else
  report warning "the new program did not run and listen within ${start_seconds} s; putting $backup back"
fi
"$backup" -stop >>"$log" 2>&1 8>&- 9>&-
if ! installed; then
  left_stopped "the service was removed during the self-update while the new program was on trial; its next start puts $backup back"
fi
if [ "$host_ran" -eq 1 ] && ! host_runs; then
  left_stopped "the boot host stopped during the self-update; the next start puts $backup back"
fi
# With the marker let go, the start puts the backup back (a rename) before
# it runs the program; then the program in place is the old one.
exec 8>&-
if start_and_check "$backup" "$program" 0 restarted; then
  report warning "rolled back: the old program runs and listens again"
  exit 1
fi
if [ "$outcome" = stopped ]; then
  left_stopped "the service was stopped from outside while the old program started again" outside
fi
if [ -e "$marker" ]; then
  report error "rolled back, but the old program does not run and listen: $backup could not be put back; the service does not run (the script stopped it and could not start it again)"
else
  report error "rolled back, but the old program does not run and listen; the service does not run (the script stopped it and could not start it again)"
fi
exit 2
