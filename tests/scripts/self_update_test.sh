#!/usr/bin/env bash
# The self-update from outside: the agent installed with scripts/install.sh
# into scratch folders (no systemctl) and started by the boot host run by
# hand. A signed kind-1 Upgrade of a new agent program (this build's with
# bytes appended), under a name with a blank: the new program answers Connect
# on the port and runs the new bytes, the old one is kept as .bak. Then a
# signed file that cannot run as the agent (a script that exits 1): the
# program before it runs again and answers. Then new programs without the
# installed agent's upgrade key (built without one, or with another): refused
# before anything stops, the agent runs on. Each outcome is in doUpgrade.log
# and the event log. A script started while another runs changes nothing.
# usage: self_update_test.sh <source dir> <build dir with update_agent and zu_service_host>
set -euo pipefail
src=$1
build=$2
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
    if [[ "$exe" == "$prefix/"* ]] || tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -qF "$bin/doUpgrade.bat"; then
      echo "${p#/proc/}"
    fi
  done
}
cleanup() {
  if [ -n "$host_pid" ]; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  local pid
  for pid in $(installed_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- doUpgrade.log" >&2
  cat "$bin/doUpgrade.log" >&2 2>/dev/null || true
  echo "--- events" >&2
  "$bin/zu_service_host" events >&2 2>/dev/null || true
  echo "--- host" >&2
  cat "$scratch/host.err" >&2 2>/dev/null || true
  exit 1
}
. "$src/tests/scripts/eventually.sh"

out=$(bash "$src/scripts/install.sh" --prefix "$prefix" --root "$root" --unit-dir "$scratch/units" \
  --no-systemctl --no-build --build-dir "$build" 2>&1) || fail "install: $out"
[ -x "$bin/doUpgrade.bat" ] && cmp -s "$src/packaging/upgrade/doUpgrade.bat" "$bin/doUpgrade.bat" ||
  fail "doUpgrade.bat not installed beside the agent"
port=$(python3 "$src/tests/scripts/free_port.py")
# Beside the program, the preference file makes its folder the data path.
printf '<Arguments value="-P %s"/>\n' "$port" >"$bin/preferences.cfg"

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
new_pid=$(agent_pid "$runs")
[ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] || fail "no new process runs $runs"
[ "$(stat -c %Y "/proc/$new_pid")" -ge "$(stat -c %Y "$agent")" ] ||
  fail "the process that runs $runs began before the new program was in place"
# The received file and its folder went with the script.
! compgen -G "/tmp/ua-upgrade-$old_pid-*" >/dev/null || fail "received files left: $(echo /tmp/ua-upgrade-"$old_pid"-*)"
events=$("$bin/zu_service_host" events)
for step in "upgrade of $agent with " "the new program carries the upgrade key of $agent" \
  "the service stopped" "kept the old program as $agent.bak" \
  "put the received file in place of $agent" "upgraded: the new program runs and listens"; do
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
cp "$agent.bak" "$scratch/bak-before"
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
  cmp -s "$agent" "$new" && cmp -s "$agent.bak" "$scratch/bak-before" && [ ! -e "$agent.received" ] ||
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
