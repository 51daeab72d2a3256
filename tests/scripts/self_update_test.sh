#!/usr/bin/env bash
# The self-update from outside: the agent installed with scripts/install.sh
# into scratch folders (no systemctl) and started by the boot host run by
# hand. Three parts, one a ctest test each:
#   outcomes: a signed kind-1 Upgrade of a new agent program (this build's
#     with bytes appended), under a name with a blank: the new program answers
#     Connect on the port, runs the new bytes and is committed after its
#     trial, the old one is kept as .bak. Then a signed file that cannot run
#     as the agent (a script that exits 1): the program before it runs again
#     and answers. Then new programs without the installed agent's upgrade key
#     (built without one, or with another): refused before anything stops, the
#     agent runs on. Each outcome is in doUpgrade.log and the event log. A
#     script started while another runs changes nothing.
#   interruptions: the script held at each of its steps (DOUPGRADE_HOLD_AT),
#     then killed with the host and the agent as a power cut would: the next
#     boot brings back the program before it, and a later self-update works;
#     a stop from outside (the service's -stop, the host's shutdown) and an
#     uninstall during the self-update are obeyed: nothing is started after
#     them, and a new program that ran well is kept.
#   full-disk: the prefix on a small tmpfs: a received file without room is
#     refused before anything stops and leaves no partial file; a roll-back on
#     a full disk still puts the old program back. Skipped (77) where tmpfs
#     cannot be mounted.
# usage: self_update_test.sh <source dir> <build dir with update_agent and zu_service_host> [outcomes|interruptions|full-disk]
set -euo pipefail
src=$1
build=$2
mode=${3:-outcomes}
. "$src/tests/scripts/test_key.sh"
if ! carries_test_key "$build"; then
  # A build without the test key (the clang build carries none) refuses every upgrade.
  echo "self-update not tried: the agent of $build does not carry $key"
  exit 0
fi

scratch=$(mktemp -d)
prefix=$scratch/prefix
root=$scratch/root
bin=$prefix/bin
agent=$bin/update_agent
client=$src/scripts/uaClient.py
export ZU_PLATFORM_ROOT=$root
host_pid=""

# Every process that runs a program of the prefix or its script, by pid.
installed_processes() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    if [[ "$exe" == "$scratch/"* ]] || tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qF "$bin/doUpgrade.bat"; then
      echo "${p#/proc/}"
    fi
  done
}
none_running() { [ -z "$(installed_processes)" ]; }
cleanup() {
  if [ -n "$host_pid" ]; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  local pid
  for pid in $(installed_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  if mountpoint -q "$prefix" 2>/dev/null; then
    eventually none_running || true
    umount "$prefix" || umount -l "$prefix"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- doUpgrade.log" >&2
  cat "$bin/doUpgrade.log" >&2 2>/dev/null || true
  echo "--- events" >&2
  "$build/shared/loam/platform/service_host/zu_service_host" events >&2 2>/dev/null || true
  echo "--- host" >&2
  cat "$scratch/host.err" >&2 2>/dev/null || true
  exit 1
}
. "$src/tests/scripts/eventually.sh"

if [ "$mode" = full-disk ]; then
  # Room for the programs and the scripts, and 4 MiB more.
  size=$(($(stat -c %s "$build/update_agent/update_agent") / 1024 +
    $(stat -c %s "$build/shared/loam/platform/service_host/zu_service_host") / 1024 + 4096))
  mkdir -p "$prefix"
  if ! mount -t tmpfs -o "size=${size}k,mode=0755" tmpfs "$prefix" 2>"$scratch/mount.err"; then
    echo "full disk not tried: tmpfs cannot be mounted here: $(cat "$scratch/mount.err")"
    exit 77
  fi
fi
out=$(bash "$src/scripts/install.sh" --prefix "$prefix" --root "$root" --unit-dir "$scratch/units" \
  --no-systemctl --no-build --build-dir "$build" 2>&1) || fail "install: $out"
[ -x "$bin/doUpgrade.bat" ] && cmp -s "$src/packaging/upgrade/doUpgrade.bat" "$bin/doUpgrade.bat" ||
  fail "doUpgrade.bat not installed beside the agent"
port=$(python3 "$src/tests/scripts/free_port.py")
# In the default data path under the platform root, so that every program
# the service runs (a copy outside the prefix too) takes it, and nothing the
# agent writes lands beside the program.
data=$root/ProgramData/Tarnwell/Update\ Agent
mkdir -p "$data"
printf '<Arguments value="-P %s"/>\n' "$port" >"$data/preferences.cfg"

"$bin/zu_service_host" boot 2>"$scratch/host.err" &
host_pid=$!

answers() {
  local reply
  reply=$(timeout 30 python3 "$client" connect 127.0.0.1 "$port" 2>/dev/null) || return 1
  [ "${reply%%[!0-9]*}" = 0 ]
}
# The pid of the process that runs program file $1 (not a replaced one),
# empty when none.
agent_pid() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ]; then
      echo "${p#/proc/}"
      return
    fi
  done
}
# The pid of a process that runs program file $1 other than pid $2.
agent_pid_other() {
  local p
  for p in /proc/[0-9]*; do
    if [ "${p#/proc/}" != "$2" ] && [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ]; then
      echo "${p#/proc/}"
      return
    fi
  done
}
# At least $1 self-updates have ended (upgraded, or rolled back).
ended() {
  local n
  n=$(grep -cE ' (information|warning|error): (upgraded|rolled back)' "$bin/doUpgrade.log" 2>/dev/null) || true
  [ "${n:-0}" -ge "$1" ]
}
# Sends file $1 signed as a kind-1 Upgrade naming the agent; the reply must be 0.
self_update() {
  local sig reply
  sig=$(bash "$src/scripts/upgrade-key.sh" sign "$private" "$1")
  reply=$(timeout 60 python3 "$client" upgrade 127.0.0.1 "$port" 1 "$1" "Tarnwell Update Agent" "$sig") ||
    fail "no reply to the Upgrade of $1: $reply"
  [ "$reply" = 0 ] || fail "the Upgrade of $1 got: $reply"
}

eventually answers || fail "the installed agent does not answer on port $port"
old_pid=$(agent_pid "$agent")
[ -n "$old_pid" ] || fail "no process runs $agent"
cp "$agent" "$scratch/old"

# --- doUpgrade.bat run directly, as the agent starts it ---------------------
# New programs of the installed key: one runs a copy of this build's agent
# kept outside the prefix (each run noted in $scratch/runs with its
# arguments), one ends at once.
key_text=$(carried_key "$agent")
copy=$scratch/copy/update_agent
mkdir -p "$scratch/copy"
cp "$agent" "$copy"
good=$scratch/good-agent
printf '#!/bin/sh\n# upgrade key %s\necho "$$ $*" >>%q\nexec %q "$@"\n' "$(carried_key_marked "$key_text")" "$scratch/runs" "$copy" >"$good"
broken=$scratch/broken-agent
printf '#!/bin/sh\n# upgrade key %s\nexit 1\n' "$(carried_key_marked "$key_text")" >"$broken"
fifo=$scratch/hold
mkfifo "$fifo"
script_pid=""
# run_script FILE STEP: the script on a copy of FILE in a folder of its own,
# held at STEP (empty: nowhere).
run_script() {
  local folder
  folder=$(mktemp -d "$scratch/received.XXXXXX")
  cp "$1" "$folder/new-agent"
  DOUPGRADE_HOLD_AT=$2 DOUPGRADE_HOLD_FIFO=$fifo "$bin/doUpgrade.bat" "$agent" "$folder/new-agent" \
    </dev/null >/dev/null 2>&1 &
  script_pid=$!
}
# The script has come to step $1 and waits there.
reach() {
  local at
  at=$(timeout 120 head -n 1 "$fifo") || fail "the script did not come to step $1"
  [ "$at" = "$1" ] || fail "the script came to step $at, not $1"
}
go_on() { timeout 120 bash -c 'echo go >"$1"' _ "$fifo" || fail "the script did not go on"; }
process_ended() { [ ! -d "/proc/$1/task" ] || [ "$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
# The script's exit status in script_exit.
script_end() {
  eventually process_ended "$script_pid" || fail "the script did not end"
  script_exit=0
  wait "$script_pid" || script_exit=$?
  script_pid=""
}
boot() {
  "$bin/zu_service_host" boot 2>>"$scratch/host.err" &
  host_pid=$!
}
# SIGKILL of the host, the script and every program of the prefix, as a
# power cut (or systemd ending the unit's cgroup) would.
power_cut() {
  local pid
  [ -z "$host_pid" ] || kill -KILL "$host_pid" 2>/dev/null || true
  for pid in $(installed_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  [ -z "$host_pid" ] || wait "$host_pid" 2>/dev/null || true
  [ -z "$script_pid" ] || wait "$script_pid" 2>/dev/null || true
  host_pid="" script_pid=""
  eventually none_running || fail "processes outlived the power cut: $(installed_processes)"
}
# SIGTERM to the host (a shutdown): it stops the agent and exits 0.
shutdown() {
  kill -TERM "$host_pid"
  eventually process_ended "$host_pid" || fail "the boot host did not end"
  local status=0
  wait "$host_pid" || status=$?
  host_pid=""
  [ "$status" -eq 0 ] || fail "the boot host exited $status"
}
stopped() { ! "$agent" -v | grep -q "installed and running"; }
logged() { grep -qF -- "$1" "$bin/doUpgrade.log" || fail "doUpgrade.log does not say: $1"; }
# The build's host reads the event log: an uninstall removes the prefix's.
said() {
  [[ "$("$build/shared/loam/platform/service_host/zu_service_host" events)" == *"Tarnwell Update Agent [109] $1"* ]] ||
    fail "no event: $1"
}
no_leftovers() {
  local left
  left=$(cd "$bin" && ls -d update_agent.new update_agent.bak.new update_agent.received \
    update_agent.received.new update_agent.trial update_agent.trial.new 2>/dev/null) || true
  [ -z "$left" ] || fail "$1: left $left"
}
listening_count() { "$bin/zu_service_host" events | grep -c "Listening started on port" || true; }
more_listening_than() { [ "$(listening_count)" -gt "$1" ]; }

if [ "$mode" = interruptions ]; then
  # A power cut at each step with a new program that cannot run: the next
  # boot runs the program before it, and says so where a trial was open.
  steps="keyed backed-up staged marked stopped swapped started rolling-back"
  for step in $steps; do
    run_script "$broken" "$step"
    reach "$step"
    power_cut
    boot
    eventually answers || fail "after a power cut at $step the agent does not answer"
    cmp -s "$agent" "$scratch/old" || fail "after a power cut at $step $agent is not the program before"
    [ ! -e "$agent.trial" ] || fail "after a power cut at $step the trial marker stays"
  done
  # Each step from the marker on left an open trial, which the start undid.
  undone=$("$bin/zu_service_host" events | grep -c "had not committed when its self-update ended: the service's start undid the trial") || true
  [ "$undone" -eq 5 ] || fail "trials undone at boot: $undone, not 5"
  echo "power cuts at $(wc -w <<<"$steps") steps: each brought back the program before it"

  # A later self-update reaches the agent and commits; nothing of the
  # interrupted ones is left.
  run_script "$good" ""
  script_end
  [ "$script_exit" -eq 0 ] || fail "the self-update after the power cuts exited $script_exit"
  logged "upgraded: the new program runs and listens; it ran and answered Connect 10 s on trial and is committed"
  cmp -s "$agent" "$good" && cmp -s "$agent.bak" "$scratch/old" || fail "not upgraded after the power cuts"
  no_leftovers "the self-update after the power cuts"
  eventually answers || fail "the new agent does not answer"

  # The script alone killed while its new program is on trial: the program
  # runs on, uncommitted; the next self-update it answers keeps it and goes on.
  printf '# trial\n' >>"$good"
  run_script "$good" started
  reach started
  kill -KILL "$script_pid"
  script_end
  [ -e "$agent.trial" ] || fail "no open trial after the script was killed on it"
  eventually answers || fail "the program on trial does not answer after its script was killed"
  printf '# after\n' >>"$good"
  run_script "$good" ""
  script_end
  [ "$script_exit" -eq 0 ] || fail "the self-update after a killed trial exited $script_exit"
  logged "an earlier self-update ended before it committed; its program runs and took this self-update, so it is kept"
  cmp -s "$agent" "$good" && [ ! -e "$agent.trial" ] || fail "not upgraded after a killed trial"
  eventually answers || fail "the agent does not answer after the self-update that followed a killed trial"

  # A new program that listens, then dies within its trial: rolled back.
  dies=$scratch/dying-agent
  printf '#!/bin/sh\n# upgrade key %s\n(sleep 6; kill -KILL $$) &\nexec %q "$@"\n' "$(carried_key_marked "$key_text")" "$copy" >"$dies"
  run_script "$dies" ""
  script_end
  [ "$script_exit" -eq 1 ] || fail "the self-update of a program that dies on trial exited $script_exit"
  logged "the new program ended within 10 s of listening; putting $agent.bak back"
  logged "rolled back: the old program runs and listens again"
  cmp -s "$agent" "$good" || fail "$agent is not the program before the one that died"
  eventually answers || fail "the agent does not answer after the roll-back"

  # A new program that runs and listens, then answers no Connect (frozen from
  # outside once its start is over and it listens, while the script is held
  # and nothing asks it; thawed once the script has judged it): rolled back
  # after the silence a start may take (here shortened to 5 s).
  before=$(agent_pid "$copy")
  cp "$agent" "$scratch/before-silent"
  printf '# silent\n' >>"$good"
  listened=$(listening_count)
  DOUPGRADE_TEST_START_SECONDS=5 run_script "$good" started
  reach started
  new_copy() { [ -n "$(agent_pid_other "$copy" "$before")" ]; }
  eventually more_listening_than "$listened" || fail "the silent program did not listen"
  eventually new_copy || fail "no new process runs $copy"
  frozen=$(agent_pid_other "$copy" "$before")
  kill -STOP "$frozen"
  go_on
  judged() { grep -qF "answered no Connect on port" "$bin/doUpgrade.log"; }
  eventually judged || { kill -CONT "$frozen"; fail "the silent program was not judged silent"; }
  kill -CONT "$frozen"
  script_end
  [ "$script_exit" -eq 1 ] || fail "the self-update of a silent program exited $script_exit"
  logged "the new program runs and listens but answered no Connect on port $port for 5 s; putting $agent.bak back"
  logged "rolled back: the old program runs and listens again"
  cmp -s "$agent" "$scratch/before-silent" && [ ! -e "$agent.trial" ] || fail "the silent program was not rolled back"
  eventually answers || fail "the agent does not answer after the silent program's roll-back"

  # A new program that hangs from its start (never reports running): the
  # start's bound ends its wait, it is rolled back, and nothing of it runs on.
  mkdir -p "$scratch/hang"
  cp "$(command -v sleep)" "$scratch/hang/sleep"
  hangs=$scratch/hanging-agent
  printf '#!/bin/sh\n# upgrade key %s\nexec %q 600\n' "$(carried_key_marked "$key_text")" "$scratch/hang/sleep" >"$hangs"
  hang_begun=$SECONDS
  run_script "$hangs" ""
  script_end
  echo "a hanging program's self-update took $((SECONDS - hang_begun)) s"
  [ "$script_exit" -eq 1 ] || fail "the self-update of a hanging program exited $script_exit"
  logged "rolled back: the old program runs and listens again"
  cmp -s "$agent" "$scratch/before-silent" && [ ! -e "$agent.trial" ] || fail "the hanging program was not rolled back"
  hang_gone() { [ -z "$(agent_pid "$scratch/hang/sleep")" ]; }
  eventually hang_gone || fail "the hanging program runs on"
  eventually answers || fail "the agent does not answer after the hanging program's roll-back"

  # The operator's -stop while the new program is on trial and listens: the
  # stop holds, the new program is kept.
  cp "$agent" "$scratch/before-stop"
  printf '# again\n' >>"$good"
  listened=$(listening_count)
  run_script "$good" started
  reach started
  eventually more_listening_than "$listened" || fail "the new program did not listen"
  "$agent" -stop >/dev/null
  go_on
  script_end
  [ "$script_exit" -eq 5 ] || fail "a self-update stopped from outside exited $script_exit"
  logged "the service was stopped from outside while the new program was on trial, after it had run and listened; the new program is kept (committed); the service is not started again"
  cmp -s "$agent" "$good" && [ ! -e "$agent.trial" ] || fail "the stopped self-update did not keep the new program"
  stopped || fail "the self-update started the service after the operator's stop"
  "$agent" -start >/dev/null
  eventually answers || fail "the kept program does not answer when started"

  # The host's shutdown right after the Upgrade's reply (before the script
  # stops the service), and after the script stopped it: nothing is started
  # and nothing changes.
  cp "$agent" "$scratch/before-shutdown"
  for step in marked stopped; do
    run_script "$good" "$step"
    reach "$step"
    shutdown
    go_on
    script_end
    [ "$script_exit" -eq 5 ] || fail "a self-update during a shutdown at $step exited $script_exit"
    cmp -s "$agent" "$scratch/before-shutdown" || fail "the shutdown at $step changed the program"
    no_leftovers "the shutdown at $step"
    eventually none_running || fail "after the shutdown at $step a program runs: $(installed_processes)"
    boot
    eventually answers || fail "after the shutdown at $step the next boot does not run the agent"
  done
  logged "the service was not running when the self-update came to stop it (stopped from outside: its -stop, the boot host's stop or shutdown, or an uninstall); it is not started; nothing changed"
  logged "the boot host stopped during the self-update; the service is not started; nothing changed"

  # An uninstall while a new program is on trial: it never runs the program
  # on trial, it waits for the script, and the service is gone.
  on_trial=$scratch/trial-agent
  printf '#!/bin/sh\n# upgrade key %s\necho "$$ $*" >>%q\nexec %q "$@"\n' "$(carried_key_marked "$key_text")" "$scratch/trial-runs" "$copy" >"$on_trial"
  run_script "$on_trial" started
  reach started
  bash "$src/scripts/install.sh" --uninstall --prefix "$prefix" --root "$root" --unit-dir "$scratch/units" \
    --no-systemctl >"$scratch/uninstall.out" 2>&1 &
  uninstall_pid=$!
  go_on
  script_end
  eventually process_ended "$uninstall_pid" || fail "the uninstall did not end"
  status=0
  wait "$uninstall_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the uninstall exited $status: $(cat "$scratch/uninstall.out")"
  grep -q "uninstall done" "$scratch/uninstall.out" || fail "no uninstall done: $(cat "$scratch/uninstall.out")"
  [ "$script_exit" -eq 5 ] || fail "the self-update during an uninstall exited $script_exit"
  # What happened, in its words: not "did not run and listen".
  said "doUpgrade: the service was stopped from outside"
  [[ "$("$build/shared/loam/platform/service_host/zu_service_host" events | grep ' doUpgrade: the service was stopped from outside')" == \
    *", and the service was removed (uninstalled); it is not started again" ]] || fail "no word of the removal"
  ! ZU_PLATFORM_ROOT=$root "$copy" -v | grep -q "The service is currently installed" ||
    fail "the service is still registered after the uninstall"
  # The program on trial ran only as the service, never with an option.
  ! grep -q ' -' "$scratch/trial-runs" || fail "the uninstall ran the program on trial: $(cat "$scratch/trial-runs")"
  # The boot host run by hand goes on until it gets SIGTERM, as without systemd.
  # (A service that reported STOPPED may take a moment more to exit.)
  only_host() { [ "$(installed_processes)" = "$host_pid" ]; }
  eventually only_host || fail "after the uninstall a program runs: $(installed_processes)"
  shutdown
  [ ! -e "$prefix" ] || fail "the uninstall left $(find "$prefix")"
  echo "self-update verified: power cuts at each step, a stop, shutdowns and an uninstall"
  exit 0
fi

if [ "$mode" = full-disk ]; then
  # A received file larger than the room left: refused before anything
  # stops, with no partial file; the service runs on in the same process.
  free=$(($(df -P -k "$bin" | awk 'NR == 2 { print $4 }') * 1024))
  big=$scratch/big-agent
  cp "$good" "$big"
  head -c "$((free + 1048576))" /dev/zero | tr '\0' '#' | fold -w 1000 >>"$big"
  run_script "$big" ""
  script_end
  [ "$script_exit" -eq 2 ] || fail "a self-update without room exited $script_exit"
  logged "no room in $bin for the new program"
  no_leftovers "the refused self-update"
  [ "$(agent_pid "$agent")" = "$old_pid" ] || fail "the refused self-update restarted the agent"
  # Once room is back (it never went: the refused file took none), the next
  # one works.
  run_script "$good" ""
  script_end
  [ "$script_exit" -eq 0 ] || fail "the self-update after the refused one exited $script_exit"
  cmp -s "$agent" "$good" || fail "not upgraded after the refused self-update"
  eventually answers || fail "the new agent does not answer"

  # A roll-back on a full disk: the disk fills after the swap; the old
  # program is put back all the same (a rename), and runs.
  cp "$agent" "$scratch/before-full"
  run_script "$broken" swapped
  reach swapped
  cat /dev/zero >"$bin/filler" 2>/dev/null || true
  [ "$(df -P -k "$bin" | awk 'NR == 2 { print $4 }')" -eq 0 ] || fail "the disk did not fill"
  go_on
  script_end
  [ "$script_exit" -eq 1 ] || fail "the roll-back on a full disk exited $script_exit"
  cmp -s "$agent" "$scratch/before-full" || fail "the roll-back on a full disk did not put the old program back"
  said "doUpgrade: rolled back: the old program runs and listens again"
  eventually answers || fail "the agent does not answer after the roll-back on a full disk"
  rm -f "$bin/filler"
  no_leftovers "the roll-back on a full disk"
  echo "self-update verified: no room, and a roll-back on a full disk"
  exit 0
fi

# A new agent: this build's program, stripped, with a few bytes appended. A
# sanitizer build's is past the 25 MiB an Upgrade carries even stripped: its
# new program is then a script that runs a copy of it beside the agent, and
# holds the upgrade key of that copy in the mark a build writes it in. Its
# name holds a blank, which reaches the script as part of one argument.
key_text=$(carried_key "$agent")
new="$scratch/new agent"
strip -o "$new" "$agent"
runs=$agent
if [ "$(stat -c %s "$new")" -gt 26214000 ]; then
  runs=$bin/agent-copy
  cp "$agent" "$runs"
  printf '#!/bin/sh\n# upgrade key %s\nexec %q "$@"\n' "$(carried_key_marked "$key_text")" "$runs" >"$new"
fi
printf '\n# upgraded %s\n' "$(date +%s%N)" >>"$new"
self_update "$new"
eventually ended 1 || fail "the self-update did not end"
grep -q ' information: upgraded: the new program runs and listens' "$bin/doUpgrade.log" || fail "not upgraded"
cmp -s "$agent" "$new" || fail "$agent is not the new program"
cmp -s "$agent.bak" "$scratch/old" || fail "$agent.bak is not the old program"
[ "$(stat -c %a "$agent")" = 755 ] || fail "the new program's mode: $(stat -c %a "$agent")"
eventually answers || fail "the new agent does not answer"
# The check the script makes, by hand: the agent asks the one on the port.
[[ "$("$agent" -connect "$port")" == "Connect answered on [127.0.0.1]:$port: protocol 256, version 6.2." ]] ||
  fail "-connect $port: $("$agent" -connect "$port")"
status=0
"$agent" -connect 0 >/dev/null 2>&1 || status=$?
[ "$status" -eq 87 ] || fail "-connect 0 exited $status"
new_pid=$(agent_pid "$runs")
[ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] || fail "no new process runs $runs"
[ "$(stat -c %Y "/proc/$new_pid")" -ge "$(stat -c %Y "$agent")" ] ||
  fail "the process that runs $runs began before the new program was in place"
# The received file and its folder went with the script.
! compgen -G "/tmp/ua-upgrade-$old_pid-*" >/dev/null || fail "received files left: $(echo /tmp/ua-upgrade-"$old_pid"-*)"
events=$("$bin/zu_service_host" events)
for step in "upgrade of $agent with " "the new program carries the upgrade key of $agent" \
  "the service stopped" "kept the old program as $agent.bak" \
  "put the received file in place of $agent; on trial until it commits" \
  "upgraded: the new program runs and listens; it ran and answered Connect 10 s on trial and is committed"; do
  [[ "$events" == *"Tarnwell Update Agent [109] doUpgrade: $step"* ]] || fail "no event: $step"
done

# A file that carries the key but cannot run as the agent: rolled back to
# the program before it.
broken=$scratch/broken-agent
printf '#!/bin/sh\n# upgrade key %s\nexit 1\n' "$(carried_key_marked "$key_text")" >"$broken"
self_update "$broken"
eventually ended 2 || fail "the broken self-update did not end"
grep -q ' warning: rolled back: the old program runs and listens again' "$bin/doUpgrade.log" ||
  fail "not rolled back"
cmp -s "$agent" "$new" || fail "$agent is not the program before the broken one"
# The backup was renamed back into place: no copy was needed, and none is left.
[ ! -e "$agent.bak" ] && [ ! -e "$agent.trial" ] || fail "the roll-back left a backup or its trial marker"
eventually answers || fail "the agent does not answer after the rollback"
back_pid=$(agent_pid "$runs")
[ -n "$back_pid" ] && [ "$back_pid" != "$new_pid" ] || fail "the rolled back agent does not run"
[[ "$("$bin/zu_service_host" events)" == *"Warning Tarnwell Update Agent [109] doUpgrade: rolled back"* ]] ||
  fail "no rollback event"

# The new program with its key text blanked out (as a build without a key
# has it), then with another key's text in the same form: each is refused
# before the service is stopped, so the agent runs on in the same process and
# no file changes; the received file goes when the script has ended.
bash "$src/scripts/upgrade-key.sh" new "$scratch/other-key" >/dev/null
other_public=$scratch/other-key/upgrade-public.pem
case "$key_text" in
  MII*) other_text=$(grep -v '^-----' "$other_public" | tr -d '\n') ;;
  *) other_text=$(openssl pkey -pubin -in "$other_public" -outform DER | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F) ;;
esac
[ "${#other_text}" -eq "${#key_text}" ] && [ "$other_text" != "$key_text" ] || fail "no other key text"
# The check reads the key a program uses, in the mark its build writes it in:
# the same key's text held as data is none.
openssl pkey -pubin -in "$key" -outform DER | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F >"$scratch/hex-form"
[ "$(carried_key_der "$agent")" = "$(cat "$scratch/hex-form")" ] ||
  fail "the agent's key reads as another: $(carried_key_der "$agent")"
[ -z "$(carried_key_der "$scratch/hex-form")" ] || fail "key text without its mark reads as a key"
refusals() { grep -c ' error: the new program carries ' "$bin/doUpgrade.log" || true; }
more_refusals_than() { [ "$(refusals)" -gt "$1" ]; }
received_gone() { ! compgen -G "/tmp/ua-upgrade-$back_pid-*" >/dev/null; }
# Sends the new program with its key text replaced by $2 (the key it then
# carries: $3); the script must say "the new program carries $1".
refused_self_update() {
  local said=$1 refused=$scratch/refused-agent before
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); open(sys.argv[2],"wb").write(d.replace(sys.argv[3].encode(), sys.argv[4].encode()))' \
    "$new" "$refused" "$key_text" "$2"
  [ "$(carried_key "$refused")" = "$3" ] || fail "the program for \"$said\" carries: $(carried_key "$refused")"
  before=$(refusals)
  self_update "$refused"
  eventually more_refusals_than "$before" || fail "the self-update with $said was not refused"
  grep -q " error: the new program carries $said, so it " "$bin/doUpgrade.log" ||
    fail "no refusal for $said in doUpgrade.log"
  [[ "$("$bin/zu_service_host" events)" == *"Error Tarnwell Update Agent [109] doUpgrade: the new program carries $said"* ]] ||
    fail "no refusal event for $said"
  eventually received_gone || fail "the refused file was left: $(echo /tmp/ua-upgrade-"$back_pid"-*)"
  cmp -s "$agent" "$new" && [ ! -e "$agent.bak" ] && [ ! -e "$agent.received" ] ||
    fail "the refused self-update with $said changed the files"
  [ "$(agent_pid "$runs")" = "$back_pid" ] || fail "the refused self-update with $said restarted the agent"
  answers || fail "the agent does not answer after the refused self-update with $said"
}
refused_self_update "no upgrade key" "$(printf '%*s' "${#key_text}" '' | tr ' ' -)" ""
# A program whose mark holds no key, though it holds the installed key's text
# as data, uses none.
refused_self_update "no upgrade key" "] $key_text [" ""
refused_self_update "another upgrade key than $agent" "$other_text" "$other_text"
# Key text the agent would not read as the installed key: run on by one more
# character of its kind (a build writes its key in as a whole text, and the
# agent reads all of it), or beside the text of another key, whichever comes
# first.
malformed="key text that is not one whole upgrade key (a malformed one, or more than one key)"
refused_self_update "$malformed" "${key_text}A" ""
refused_self_update "$malformed" "0$key_text" ""
refused_self_update "$malformed" "$key_text $other_text" ""
refused_self_update "$malformed" "$other_text $key_text" ""

# The installed program's own key cannot be read (no key in it, or a tool the
# check needs is missing): nothing changes, and the log says which it is.
lone=$scratch/lone
mkdir -p "$lone/bin" "$lone/received"
cp "$src/packaging/upgrade/doUpgrade.bat" "$src/packaging/upgrade/carried-key.sh" "$lone/bin/"
printf '#!/bin/sh\nexit 0\n' | tee "$lone/bin/update_agent" >"$lone/bin/zu_service_host"
chmod 0755 "$lone/bin/zu_service_host"
cp "$new" "$lone/received/new-agent"
status=0
"$lone/bin/doUpgrade.bat" "$lone/bin/update_agent" "$lone/received/new-agent" >/dev/null 2>&1 || status=$?
[ "$status" -eq 4 ] || fail "a self-update of a program whose key cannot be read exited $status"
grep -q " error: no upgrade key can be read from $lone/bin/update_agent" "$lone/bin/doUpgrade.log" ||
  fail "no word of the unreadable key: $(cat "$lone/bin/doUpgrade.log")"
[ ! -e "$lone/bin/update_agent.bak" ] && [ -f "$lone/received/new-agent" ] ||
  fail "the self-update of a program whose key cannot be read changed the files"
# With the key, but no boot host beside it to tell whether the new program
# runs and listens: nothing is stopped or changed either.
cp "$new" "$lone/bin/update_agent"
rm "$lone/bin/zu_service_host"
status=0
"$lone/bin/doUpgrade.bat" "$lone/bin/update_agent" "$lone/received/new-agent" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a self-update without the boot host exited $status"
grep -q " error: no $lone/bin/zu_service_host to check the new program with; nothing changed" \
  "$lone/bin/doUpgrade.log" || fail "no word of the missing boot host: $(cat "$lone/bin/doUpgrade.log")"
[ ! -e "$lone/bin/update_agent.bak" ] && [ -f "$lone/received/new-agent" ] ||
  fail "the self-update without the boot host changed the files"

# A self-update started while another runs (held here by its lock, as the
# running script holds it) changes nothing: the script refuses it, the agent
# runs on in the same process, and the file it was given stays where it was.
second=$scratch/second/new-agent
mkdir "$scratch/second"
cp "$new" "$second"
printf '# another\n' >>"$second"
status=0
flock "$bin/doUpgrade.log" "$bin/doUpgrade.bat" "$agent" "$second" || status=$?
[ "$status" -eq 3 ] || fail "a second self-update at once exited $status"
grep -q " error: another self-update runs; $second was not taken, nothing changed" "$bin/doUpgrade.log" ||
  fail "the second self-update's refusal is not logged"
cmp -s "$agent" "$new" && [ -f "$second" ] && [ ! -e "$agent.received" ] ||
  fail "the refused self-update changed the files"
[ "$(agent_pid "$runs")" = "$back_pid" ] || fail "the refused self-update restarted the agent"
answers || fail "the agent does not answer after the refused self-update"

# The host stops the restarted service at shutdown.
kill -TERM "$host_pid"
eventually test ! -d "/proc/$host_pid/task" -o "$(cut -d ' ' -f 3 "/proc/$host_pid/stat" 2>/dev/null)" = Z ||
  fail "the boot host did not end"
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || fail "the boot host exited $status"
echo "self-update verified: upgraded, then rolled back"
