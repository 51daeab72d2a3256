#!/usr/bin/env bash
# scripts/install.sh in a scratch prefix, platform root and unit folder without
# systemctl: the files, the agent's registration and the unit are in place, a
# second run changes nothing, and --uninstall (then --purge) leaves nothing.
# The platform root comes from --root, else ZU_PLATFORM_ROOT, and the first line
# names it; an uninstall never ends done while the root still registers the
# removed program. On a machine where systemd does not run, the same without
# --no-systemctl: the script finds that out before it changes anything, never
# runs systemctl, and names the pid of a boot host started by hand.
# usage: install_test.sh <source dir> <build dir with update_agent and zu_service_host>
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
prefix=$scratch/prefix
# An agent the test started as a service runs a program of the prefix (its
# file replaced or not).
cleanup() {
  local p
  for p in /proc/[0-9]*; do
    if [[ "$(readlink "$p/exe" 2>/dev/null)" == "$prefix/"* ]]; then kill -KILL "${p#/proc/}" 2>/dev/null || true; fi
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
root=$scratch/root
units=$scratch/units
unit=$units/tarnwell-service-host.service
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
has() { [[ "$1" == *"$2"* ]] || fail "expected \"$2\" in: $1"; }
. "$src/tests/scripts/eventually.sh"
run() {
  bash "$src/scripts/install.sh" --prefix "$prefix" --root "$root" --unit-dir "$units" \
    --no-systemctl --no-build --build-dir "$build" "$@" 2>&1
}
# The state as the build's own agent reads it from the scratch root.
agent_state() { ZU_PLATFORM_ROOT=$root "$build/update_agent/update_agent" -v; }

out=$(run) || fail "install: $out"
[ "$(head -n 1 <<<"$out")" = "install.sh: platform root: $root (--root)" ] ||
  fail "the first line does not name the platform root: $out"
for program in update_agent/update_agent shared/loam/platform/service_host/zu_service_host; do
  installed=$prefix/bin/$(basename "$program")
  [ -x "$installed" ] && cmp -s "$build/$program" "$installed" || fail "$installed not in place"
  has "$out" "installed: $installed"
done
[ -x "$prefix/bin/doUpgrade.bat" ] && cmp -s "$src/packaging/upgrade/doUpgrade.bat" "$prefix/bin/doUpgrade.bat" ||
  fail "doUpgrade.bat not in place"
has "$out" "installed: $prefix/bin/doUpgrade.bat"
cmp -s "$src/packaging/upgrade/carried-key.sh" "$prefix/bin/carried-key.sh" || fail "carried-key.sh not in place"
[ "$(sed -n 's/^ExecStart=//p' "$unit")" = "$prefix/bin/zu_service_host boot" ] || fail "ExecStart"
[ "$(sed -n 's/^Environment=//p' "$unit")" = "ZU_PLATFORM_ROOT=$root" ] || fail "Environment"
verified=$(systemd-analyze verify "$unit" 2>&1) && [ -z "$verified" ] || fail "verify: $verified"
has "$out" "Tarnwell Update Agent installed."
has "$out" "not run (--no-systemctl)"
has "$(agent_state)" "The service is currently installed"
# Registered as the installed program, under the scratch root only.
grep -rqF "$prefix/bin/update_agent" "$root/registry" || fail "image path not the installed agent"

again=$(run) || fail "second install: $again"
has "$again" "unchanged: $prefix/bin/update_agent"
has "$again" "unchanged: $prefix/bin/zu_service_host"
has "$again" "unchanged: $prefix/bin/doUpgrade.bat"
has "$again" "unchanged: $prefix/bin/carried-key.sh"
has "$again" "unchanged: $unit"
has "$again" "Tarnwell Update Agent is already installed."
[[ "$again" != *"installed: "* ]] || fail "second run replaced something: $again"

# The host names the program a registration runs.
[ "$(ZU_PLATFORM_ROOT=$root "$prefix/bin/zu_service_host" program "Tarnwell Update Agent")" = \
  "$prefix/bin/update_agent" ] || fail "zu_service_host program"
# Registered by hand from the build folder first: the install registers the
# installed agent instead, and says so.
ZU_PLATFORM_ROOT=$root "$prefix/bin/update_agent" -u >/dev/null
ZU_PLATFORM_ROOT=$root "$build/update_agent/update_agent" -i >/dev/null
out=$(run) || fail "install over a registration by hand: $out"
has "$out" "the service ran $build/update_agent/update_agent; registering $prefix/bin/update_agent instead"
has "$out" "Tarnwell Update Agent installed."
[[ "$out" != *"You must delete the file"* ]] || fail "the agent's note on the old file: $out"
[ "$(ZU_PLATFORM_ROOT=$root "$prefix/bin/zu_service_host" program "Tarnwell Update Agent")" = \
  "$prefix/bin/update_agent" ] || fail "still registered as the build folder's agent"

out=$(run --uninstall) || fail "uninstall: $out"
has "$out" "Tarnwell Update Agent removed."
has "$out" "removed: $unit"
has "$out" "not run (--no-systemctl): systemctl stop tarnwell-service-host.service"
has "$out" "not run (--no-systemctl): systemctl disable tarnwell-service-host.service"
has "$out" "kept: $root"
[ ! -e "$prefix" ] || fail "left behind: $(find "$prefix")"
# The unit folder was made by the install, and so goes with it; so does the
# service's folder in the platform root.
[ ! -e "$units" ] || fail "left behind: $(find "$units")"
[ ! -e "$root/services" ] || fail "left in the platform root: $(find "$root/services")"
has "$out" "Tarnwell Update Agent removed."
[[ "$out" != *"You must delete the file"* ]] || fail "the agent's note on its file stayed: $out"
has "$(agent_state)" "The service is not installed."
if program=$(ZU_PLATFORM_ROOT=$root "$build/shared/loam/platform/service_host/zu_service_host" \
  program "Tarnwell Update Agent" 2>&1); then
  fail "zu_service_host program on a service that is not installed: $program"
fi
has "$program" "The Tarnwell Update Agent service is not installed."

out=$(run --uninstall --purge) || fail "second uninstall: $out"
[[ "$out" != *"removed: $prefix"* ]] || fail "second uninstall removed files again: $out"
[ ! -e "$root" ] || fail "platform root left by --purge"

# The platform root from ZU_PLATFORM_ROOT when --root is not given, for the
# install and the uninstall alike; /var/lib/tarnwell is not touched.
default_before=$([ -e /var/lib/tarnwell ] && echo there || echo absent)
env_run() {
  ZU_PLATFORM_ROOT=$root bash "$src/scripts/install.sh" --prefix "$prefix" --unit-dir "$units" \
    --no-systemctl --no-build --build-dir "$build" "$@" 2>&1
}
out=$(env_run) || fail "install with ZU_PLATFORM_ROOT: $out"
[ "$(head -n 1 <<<"$out")" = "install.sh: platform root: $root (from ZU_PLATFORM_ROOT)" ] ||
  fail "the first line does not say the root came from ZU_PLATFORM_ROOT: $out"
has "$(agent_state)" "The service is currently installed"
out=$(env_run --uninstall) || fail "uninstall with ZU_PLATFORM_ROOT: $out"
has "$out" "Tarnwell Update Agent removed."
has "$(agent_state)" "The service is not installed."
# --root wins, and the run says which it took.
out=$(ZU_PLATFORM_ROOT=$scratch/other run --uninstall --purge) || fail "uninstall with both: $out"
[ "$(head -n 1 <<<"$out")" = "install.sh: platform root: $root (--root; ZU_PLATFORM_ROOT=$scratch/other is not used)" ] ||
  fail "the first line with --root and ZU_PLATFORM_ROOT: $out"
[ ! -e "$scratch/other" ] || fail "the unused ZU_PLATFORM_ROOT was made"
[ "$([ -e /var/lib/tarnwell ] && echo there || echo absent)" = "$default_before" ] ||
  fail "/var/lib/tarnwell was made"

# The unit names the root its host runs: an uninstall in another root stops
# before it changes anything.
out=$(run) || fail "install before an uninstall in another root: $out"
if out=$(ZU_PLATFORM_ROOT=$scratch/other bash "$src/scripts/install.sh" --prefix "$prefix" \
  --unit-dir "$units" --no-systemctl --uninstall 2>&1); then
  fail "an uninstall in another root than the unit's succeeded: $out"
fi
has "$out" "$unit runs the services of the platform root $root, not $scratch/other; nothing removed. Give --root $root"
[ -x "$prefix/bin/update_agent" ] && [ ! -e "$scratch/other" ] || fail "the uninstall in another root changed something"
has "$(agent_state)" "The service is currently installed"
out=$(run --uninstall) || fail "uninstall in the unit's root: $out"

# The installed program deleted by hand leaves its registration: the
# uninstall stops before it removes anything and names the way out, and
# never says it is done.
out=$(run) || fail "install before the program is deleted: $out"
rm "$prefix/bin/update_agent"
if out=$(run --uninstall); then fail "an uninstall that left the registration succeeded: $out"; fi
has "$out" "the platform root $root still registers $prefix/bin/update_agent as \"Tarnwell Update Agent\"; nothing removed"
[[ "$out" != *"uninstall done"* ]] || fail "done with the registration left: $out"
[ -x "$prefix/bin/zu_service_host" ] || fail "the uninstall removed files before it stopped"
ZU_PLATFORM_ROOT=$root "$build/update_agent/update_agent" -u >/dev/null
out=$(run --uninstall --purge) || fail "uninstall once the registration is gone: $out"
has "$out" "uninstall done"
[ ! -e "$prefix" ] && [ ! -e "$root" ] || fail "left behind: $(find "$scratch")"

# The installed program's -u runs but leaves the registration (it ends 0, or
# fails): the uninstall stops before it removes anything, says which, and
# never says it is done. The stand-in reads the state through the build's
# agent and does nothing on -u.
for case in "0|$prefix/bin/update_agent -u did not stop or remove the service (zu_service_host events says why)" \
  "1|$prefix/bin/update_agent -u failed"; do
  out=$(run) || fail "install before a -u that does nothing: $out"
  printf '#!/bin/sh\n[ "$1" = -u ] && exit %s\nexec %q "$@"\n' "${case%%|*}" "$build/update_agent/update_agent" \
    >"$prefix/bin/update_agent"
  if out=$(run --uninstall); then fail "an uninstall whose -u ended ${case%%|*} succeeded: $out"; fi
  has "$out" "${case#*|}"
  [[ "$out" != *"uninstall done"* ]] || fail "done after a -u that ended ${case%%|*}: $out"
  [ -x "$prefix/bin/zu_service_host" ] && [ -f "$unit" ] || fail "the uninstall removed files after a -u that ended ${case%%|*}"
  has "$(agent_state)" "The service is currently installed"
  cp "$build/update_agent/update_agent" "$prefix/bin/update_agent"
  out=$(run --uninstall --purge) || fail "uninstall with the agent's own -u: $out"
  has "$out" "uninstall done"
  [ ! -e "$prefix" ] && [ ! -e "$root" ] || fail "left behind: $(find "$scratch")"
done

# Where systemd does not run, the script finds it out before it changes
# anything and goes on as with --no-systemctl; a systemctl on PATH that records
# its calls shows that it is never run.
if [ -d /run/systemd/system ]; then
  echo "systemd runs here: the install without --no-systemctl is not tried"
else
  mkdir -p "$scratch/no-systemd"
  printf '#!/bin/sh\necho "$*" >>"%s"\nexit 1\n' "$scratch/systemctl-calls" >"$scratch/no-systemd/systemctl"
  chmod 0755 "$scratch/no-systemd/systemctl"
  # The install from build folder $1; the rest are options.
  detecting_run() {
    local dir=$1
    shift
    PATH=$scratch/no-systemd:$PATH bash "$src/scripts/install.sh" --prefix "$prefix" --root "$root" \
      --unit-dir "$units" --no-build --build-dir "$dir" "$@" 2>&1
  }
  out=$(detecting_run "$build") || fail "install without systemd: $out"
  [ "$(sed -n 2p <<<"$out")" = "install.sh: systemd does not run here: installing as with --no-systemctl; then start the boot host by hand: ZU_PLATFORM_ROOT=$root $prefix/bin/zu_service_host boot &" ] ||
    fail "the second line does not say that systemd does not run: $out"
  cmp -s "$build/update_agent/update_agent" "$prefix/bin/update_agent" && [ -f "$unit" ] || fail "not installed: $out"
  has "$(agent_state)" "The service is currently installed"
  # Installed again with another program while the agent runs: nothing
  # restarts it, and the run says so.
  printf '<Arguments value="-P %s"/>\n' "$(python3 "$src/tests/scripts/free_port.py")" >"$prefix/bin/preferences.cfg"
  started=$(ZU_PLATFORM_ROOT=$root "$prefix/bin/update_agent" -start) || fail "-start: $started"
  has "$(agent_state)" "The service is currently installed and running"
  changed=$scratch/changed
  mkdir -p "$changed/update_agent" "$changed/shared/loam/platform/service_host"
  cp "$build/shared/loam/platform/service_host/zu_service_host" "$changed/shared/loam/platform/service_host/"
  cp "$build/update_agent/update_agent" "$changed/update_agent/"
  printf '\n# changed\n' >>"$changed/update_agent/update_agent"
  out=$(detecting_run "$changed") || fail "install of a changed program: $out"
  has "$out" "installed: $prefix/bin/update_agent"
  has "$out" "the running agent still runs the program it started with; to run the new one: ZU_PLATFORM_ROOT=$root $prefix/bin/update_agent -stop, then -start"
  stopped=$(ZU_PLATFORM_ROOT=$root "$prefix/bin/update_agent" -stop) || fail "-stop: $stopped"
  rm "$prefix/bin/preferences.cfg"
  # A boot host of the install started by hand (over a root of its own, so
  # it starts nothing): the uninstall names its pid.
  mkdir "$scratch/host-root"
  ZU_PLATFORM_ROOT=$scratch/host-root "$prefix/bin/zu_service_host" boot 2>/dev/null &
  host_pid=$!
  host_runs() { [ "$(readlink "/proc/$host_pid/exe" 2>/dev/null)" = "$prefix/bin/zu_service_host" ]; }
  eventually host_runs || fail "the boot host did not start"
  out=$(detecting_run "$changed" --uninstall --purge) || fail "uninstall without systemd: $out"
  kill -TERM "$host_pid"
  wait "$host_pid" || true
  rm -rf "$scratch/host-root"
  [ "$(sed -n 2p <<<"$out")" = "install.sh: systemd does not run here: uninstalling as with --no-systemctl (a boot host started by hand stays; kill -TERM $host_pid ends it)" ] ||
    fail "the second line of the uninstall does not say that systemd does not run: $out"
  [ ! -e "$prefix" ] && [ ! -e "$units" ] && [ ! -e "$root" ] || fail "left behind: $(find "$scratch" -path "$scratch/no-systemd" -prune -o -print)"
  [ ! -e "$scratch/systemctl-calls" ] || fail "systemctl was run: $(cat "$scratch/systemctl-calls")"
  rm -rf "$changed"
fi

# The upgrade key. A stand-in for cmake on PATH "builds" like the real one as
# far as the key goes: configured with the key this build carries, it puts
# this build's programs in place; with none (or another), an agent whose key
# text is blanked out.
. "$src/tests/scripts/test_key.sh"
carried=$(carried_key "$build/update_agent/update_agent")
if ! carries_test_key "$build"; then
  # A build without the test key (the clang build carries none) cannot show it.
  echo "install and uninstall verified; the upgrade key runs need a build with $key"
  exit 0
fi
stub=$scratch/stub
mkdir -p "$stub"
cat >"$stub/cmake" <<STUB
#!/usr/bin/env bash
set -euo pipefail
dir=""
key=""
building=0
while [ \$# -gt 0 ]; do
  case "\$1" in
    -B) dir=\$2; shift ;;
    --build) building=1; dir=\$2; shift ;;
    -DUA_UPGRADE_PUBLIC_KEY=*) key=\${1#-DUA_UPGRADE_PUBLIC_KEY=} ;;
  esac
  shift
done
mkdir -p "\$dir"
if [ "\$building" -eq 0 ]; then
  echo "UA_UPGRADE_PUBLIC_KEY:FILEPATH=\$key" >"\$dir/CMakeCache.txt"
  echo "\$key" >>"$scratch/configured"
  exit 0
fi
# Ninja's step lines, which the script turns into progress lines.
for step in 1 2 3 4 5 6 7 8; do echo "[\$step/8] step \$step"; done
key=\$(sed -n 's/^UA_UPGRADE_PUBLIC_KEY:FILEPATH=//p' "\$dir/CMakeCache.txt")
text=""
. "$src/packaging/upgrade/carried-key.sh"
if [ -n "\$key" ]; then text=\$(carried_key_text_der "\$(grep -v '^-----' "\$key" | tr -d '\\n')"); fi
mkdir -p "\$dir/update_agent" "\$dir/shared/loam/platform/service_host"
cp "$build/shared/loam/platform/service_host/zu_service_host" "\$dir/shared/loam/platform/service_host/"
if [ "\$text" = "$carried" ]; then
  cp "$build/update_agent/update_agent" "\$dir/update_agent/"
else
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); open(sys.argv[2],"wb").write(d.replace(sys.argv[3].encode(), b"-"*len(sys.argv[3])))' \
    "$build/update_agent/update_agent" "\$dir/update_agent/update_agent" "$carried"
  chmod 0755 "\$dir/update_agent/update_agent"
fi
STUB
chmod 0755 "$stub/cmake"
# Builds through the stand-in into build folder $1; the rest are options.
build_run() {
  local dir=$1
  shift
  PATH=$stub:$PATH bash "$src/scripts/install.sh" --prefix "$prefix" --root "$root" \
    --unit-dir "$units" --no-systemctl --build-dir "$dir" "$@" 2>&1
}
# The installed agent in the console on a free port verifies and runs a file
# signed with the test key: the reply's status is 0 and the file ran.
verifies_upgrade() {
  local port fifo pid line status
  port=$(python3 "$src/tests/scripts/free_port.py")
  fifo=$scratch/agent.err
  rm -f "$fifo" "$scratch/ran"
  mkfifo "$fifo"
  mkdir -p "$scratch/data"
  ZU_PLATFORM_ROOT=$root "$prefix/bin/update_agent" -debug -P "$port" -D "$scratch/data" 2>"$fifo" &
  pid=$!
  exec 3<"$fifo"
  while IFS= read -r -t 60 line <&3; do
    [[ "$line" != *"Listening started on port"* ]] || break
  done
  printf '#!/bin/sh\necho ran > "%s"\n' "$scratch/ran" >"$scratch/upgrade.sh"
  status=$(timeout 60 python3 "$src/scripts/uaClient.py" upgrade 127.0.0.1 "$port" 0 \
    "$scratch/upgrade.sh" "" "$(bash "$src/scripts/upgrade-key.sh" sign "$private" "$scratch/upgrade.sh")") || true
  kill -INT "$pid"
  cat <&3 >/dev/null
  exec 3<&-
  wait "$pid" || true
  [ "$status" = 0 ] && [ -f "$scratch/ran" ] || fail "the installed agent did not take a signed upgrade: $status"
}

out=$(UA_UPGRADE_PUBLIC_KEY=$key build_run "$scratch/release") || fail "install with a key: $out"
has "$out" "upgrade key: $key"
# The build says it has begun and how far it is, a quarter at a time.
has "$out" "install.sh: building update_agent and zu_service_host in $scratch/release (the output: $scratch/release/install-build.log)"
[ "$(grep -c '^install.sh: building: ' <<<"$out")" = 4 ] && has "$out" "install.sh: building: 100% (8 of 8 steps)" ||
  fail "no progress lines: $out"
verifies_upgrade
# Again without the variable: the build folder's key stays.
out=$(build_run "$scratch/release") || fail "install again: $out"
has "$out" "upgrade key: $key"
has "$out" "unchanged: $prefix/bin/update_agent"
[ "$(tail -n 1 "$scratch/configured")" = "$key" ] || fail "configured with: $(tail -n 1 "$scratch/configured")"
# A fresh build folder: the key the installed agent carries.
out=$(build_run "$scratch/fresh") || fail "install from a fresh build folder: $out"
has "$out" "keeping the upgrade key of the installed $prefix/bin/update_agent"
has "$out" "unchanged: $prefix/bin/update_agent"
verifies_upgrade
# An agent built before the key had its mark holds the key as bare text: the
# run keeps that key all the same.
python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); open(sys.argv[1],"wb").write(d.replace(sys.argv[2].encode(), sys.argv[3].encode()))' \
  "$prefix/bin/update_agent" "$(carried_key_marked "$carried")" " uaUpgradeKey $carried "
[ -z "$(carried_key "$prefix/bin/update_agent")" ] && [ "$(carried_key_installed "$prefix/bin/update_agent")" = "$carried" ] ||
  fail "the unmarked key of an older agent is not read as its key"
out=$(build_run "$scratch/fresh-older") || fail "install over an older agent: $out"
has "$out" "keeping the upgrade key of the installed $prefix/bin/update_agent"
has "$out" "installed: $prefix/bin/update_agent"
verifies_upgrade
# The build folder's key file is gone (the folder of a walk-through removed):
# the run stops before it changes anything and names the two ways on, since
# an empty UA_UPGRADE_PUBLIC_KEY is no way.
mkdir -p "$scratch/gone"
echo "UA_UPGRADE_PUBLIC_KEY:FILEPATH=$scratch/removed/upgrade-public.pem" >"$scratch/gone/CMakeCache.txt"
if out=$(UA_UPGRADE_PUBLIC_KEY= build_run "$scratch/gone"); then fail "a build folder without its key was taken: $out"; fi
has "$out" "the build folder's upgrade key $scratch/removed/upgrade-public.pem is gone: set UA_UPGRADE_PUBLIC_KEY to a key file, or give --no-upgrade-key to build without one"
[ ! -e "$scratch/gone/update_agent" ] || fail "built with the build folder's key gone"
# A build without a key never replaces an agent with one unless told so.
PATH=$stub:$PATH cmake -B "$scratch/keyless" -DUA_UPGRADE_PUBLIC_KEY=
PATH=$stub:$PATH cmake --build "$scratch/keyless" >/dev/null
if out=$(build_run "$scratch/keyless" --no-build); then fail "a keyless agent replaced a keyed one: $out"; fi
has "$out" "carries no upgrade key, but the installed $prefix/bin/update_agent does"
verifies_upgrade
out=$(build_run "$scratch/keyless" --no-upgrade-key) || fail "install with --no-upgrade-key: $out"
has "$out" "upgrade key: none: every upgrade is refused"
has "$out" "installed: $prefix/bin/update_agent"
out=$(build_run "$scratch/keyless" --uninstall) || fail "uninstall after the key runs: $out"

# Refusals.
if run --purge >/dev/null; then fail "--purge without --uninstall was taken"; fi
if bash "$src/scripts/install.sh" --prefix relative --no-systemctl --no-build >/dev/null 2>&1; then
  fail "a relative prefix was taken"
fi
[ ! -e "$src/relative" ] || fail "a relative prefix was made"
if run --prefix "$scratch/with space" >/dev/null; then fail "a prefix with a blank was taken"; fi
[ ! -e "$scratch/with space" ] || fail "a prefix with a blank was made"
echo "install and uninstall verified"
