#!/usr/bin/env bash
# Installs the update agent as a service that starts at boot: builds the release
# configuration, installs the agent, its self-update script (doUpgrade.bat with
# carried-key.sh) and the boot host (zu_service_host) under a prefix, installs
# and enables the systemd unit, registers the agent with its own "-i" and
# starts the unit; where systemd does not run, it leaves systemctl out as
# --no-systemctl does. --uninstall reverses it in order. Run as root.
# Safe to run again: what is in place already is left as it is. It installs no
# packages: missing build tools are named, and the run stops.
set -euo pipefail
# A key named relative to where the script was started from.
key_given=${UA_UPGRADE_PUBLIC_KEY:-}
if [ -n "$key_given" ]; then key_given=$(realpath -m -- "$key_given"); fi
cd "$(dirname "$0")/.."
source_dir=$(pwd)

unit_name=tarnwell-service-host.service
prefix=/opt/tarnwell
default_root=/var/lib/tarnwell
root=""
unit_dir=/etc/systemd/system
build_dir=build/release
use_systemctl=1
build=1
uninstall=0
purge=0
no_key=0

usage() {
  cat <<EOF
usage: bash scripts/install.sh [options]
       bash scripts/install.sh --uninstall [--purge] [options]
  --prefix DIR      where the programs go, DIR/bin (default /opt/tarnwell)
  --root DIR        the platform root (default: ZU_PLATFORM_ROOT when it is set,
                    else /var/lib/tarnwell); the first line names the one taken
  --unit-dir DIR    where the systemd unit goes (default /etc/systemd/system)
  --no-systemctl    write the unit but do not run systemctl (taken by itself
                    when systemd does not run here)
  --build-dir DIR   the release build folder (default build/release)
  --no-build        install the programs already built in the build folder
  --no-upgrade-key  build without an upgrade key, and let an agent without one
                    replace an installed agent that has one
  --uninstall       stop, unregister the agent, remove the unit and the programs
  --purge           with --uninstall: remove the platform root too
The agent carries the upgrade key named by UA_UPGRADE_PUBLIC_KEY when it is built.
Unset, the build keeps the key the build folder was configured with, else the
key the installed agent carries; with none of them the agent refuses every
upgrade. An agent without a key never replaces one that has a key unless
--no-upgrade-key is given. The run says which key the installed agent carries.
EOF
}

say() { echo "install.sh: $*"; }
die() {
  echo "install.sh: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --prefix | --root | --unit-dir | --build-dir)
      [ $# -ge 2 ] && [ -n "$2" ] || die "$1 needs a folder"
      case "$1" in
        --prefix) prefix=$2 ;;
        --root) root=$2 ;;
        --unit-dir) unit_dir=$2 ;;
        --build-dir) build_dir=$2 ;;
      esac
      shift 2
      ;;
    --no-systemctl) use_systemctl=0; shift ;;
    --no-build) build=0; shift ;;
    --no-upgrade-key) no_key=1; shift ;;
    --uninstall) uninstall=1; shift ;;
    --purge) purge=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown option $1" ;;
  esac
done

# The platform root the agent's own commands would use too, unless --root
# names one.
if [ -n "$root" ]; then
  root_from="--root"
  if [ -n "${ZU_PLATFORM_ROOT:-}" ] && [ "$ZU_PLATFORM_ROOT" != "$root" ]; then
    root_from="--root; ZU_PLATFORM_ROOT=$ZU_PLATFORM_ROOT is not used"
  fi
elif [ -n "${ZU_PLATFORM_ROOT:-}" ]; then
  root=$ZU_PLATFORM_ROOT
  root_from="from ZU_PLATFORM_ROOT"
else
  root=$default_root
  root_from="the default; --root or ZU_PLATFORM_ROOT names another"
fi
while [ "${#root}" -gt 1 ] && [ "${root%/}" != "$root" ]; do root=${root%/}; done

[ "$(id -u)" -eq 0 ] || die "run as root"
for dir in "$prefix" "$root" "$unit_dir"; do
  case "$dir" in
    /*) ;;
    *) die "$dir is not an absolute path" ;;
  esac
  # The paths go into the unit file as they are: nothing there to quote or escape.
  [[ "$dir" =~ ^[A-Za-z0-9._/+-]+$ ]] || die "$dir: only letters, digits and ._/+- are taken"
done
[ "$root" != / ] || die "the platform root cannot be /"
[ "$purge" -eq 0 ] || [ "$uninstall" -eq 1 ] || die "--purge goes with --uninstall"
[ "$no_key" -eq 0 ] || [ -z "$key_given" ] || die "UA_UPGRADE_PUBLIC_KEY is set: --no-upgrade-key contradicts it"
say "platform root: $root ($root_from)"

bin_dir=$prefix/bin
agent=$bin_dir/update_agent
host=$bin_dir/zu_service_host
# The self-update script, its log and the program it keeps.
upgrade_script=$bin_dir/doUpgrade.bat
upgrade_key_check=$bin_dir/carried-key.sh
upgrade_log=$bin_dir/doUpgrade.log
agent_backup=$agent.bak
unit_file=$unit_dir/$unit_name
# Folders this script made, which uninstall removes again when empty.
made_list=$prefix/install-made-folders
# The service's own folder in the platform root (its name escaped as the
# platform stores it): status, locks and its output.log.
service_folder=$root/services/tarnwell%20update%20agent
export ZU_PLATFORM_ROOT=$root

# systemctl works only where systemd runs (it made /run/systemd/system at
# boot); in a container without it every systemctl fails, so that is known
# before anything changes.
if [ "$use_systemctl" -eq 1 ] && [ ! -d /run/systemd/system ]; then
  use_systemctl=0
  if [ "$uninstall" -eq 1 ]; then
    # The boot hosts that run this install's program (started by hand).
    host_pids=""
    for proc in /proc/[0-9]*; do
      if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$host" ]; then host_pids+="${host_pids:+ }${proc#/proc/}"; fi
    done
    say "systemd does not run here: uninstalling as with --no-systemctl (a boot host started by hand stays; kill -TERM ${host_pids:+$host_pids }ends it)"
  else
    say "systemd does not run here: installing as with --no-systemctl; then start the boot host by hand: ZU_PLATFORM_ROOT=$root $host boot &"
  fi
fi

# The upgrade key a program uses (carried_key; carried_key_installed also
# reads an agent built before the key had its mark): the same check
# doUpgrade.bat makes before a self-update, installed beside it.
key_check=packaging/upgrade/carried-key.sh
. "$source_dir/$key_check"

# The key file a build folder was configured with (empty: none).
configured_key() {
  [ -f "$1/CMakeCache.txt" ] || return 0
  sed -n 's/^UA_UPGRADE_PUBLIC_KEY:FILEPATH=//p' "$1/CMakeCache.txt"
}

# Replaces dest with src when they differ (through a rename, so a running
# program keeps its old file). Sets changed=1 when it did.
changed=0
put_file() {
  local src=$1 dest=$2 mode=$3
  if [ -f "$dest" ] && cmp -s "$src" "$dest"; then
    say "unchanged: $dest"
    return
  fi
  install -m "$mode" "$src" "$dest.new"
  mv -f "$dest.new" "$dest"
  say "installed: $dest"
  changed=1
}

remove_file() {
  if [ -e "$1" ] || [ -L "$1" ]; then
    rm -f "$1"
    say "removed: $1"
  fi
}

remove_empty_dir() {
  if [ -d "$1" ] && rmdir "$1" 2>/dev/null; then say "removed: $1"; fi
}

if [ "$uninstall" -eq 1 ]; then
  # The unit names the root its host runs the agent under: another root here
  # would leave that registration behind.
  unit_root=""
  if [ -f "$unit_file" ]; then unit_root=$(sed -n 's/^Environment=ZU_PLATFORM_ROOT=//p' "$unit_file"); fi
  if [ -n "$unit_root" ] && [ "$unit_root" != "$root" ]; then
    die "$unit_file runs the services of the platform root $unit_root, not $root; nothing removed. Give --root $unit_root"
  fi
  if [ "$use_systemctl" -eq 1 ] && [ -f "$unit_file" ]; then
    # The host sends every running service, the agent among them, its stop control.
    systemctl stop "$unit_name" || die "systemctl stop $unit_name failed"
    say "stopped: $unit_name"
  elif [ -f "$unit_file" ]; then
    say "not run (--no-systemctl): systemctl stop $unit_name"
  fi
  # A self-update may be under way, its new program on trial (the marker
  # beside it): then the program before it, kept as the backup and known to
  # run, asks and removes; no call waits for ever on a program that hangs.
  control=$agent
  if [ -e "$agent.trial" ] && [ -x "$agent_backup" ]; then control=$agent_backup; fi
  state=""
  if [ -x "$control" ]; then state=$(timeout 60 "$control" -v) || true; fi
  unregistered_by=""
  if [[ "$state" == *"The service is currently installed"* ]]; then
    # The agent's own -u: stops it when it still runs, then removes its
    # registration. Its note that the program file stays is dropped: this
    # script removes the file below.
    timeout 120 "$control" -u | sed 's/ You must delete the file (.*) yourself\.$//' ||
      die "$control -u failed"
    unregistered_by=$control
  fi
  # The self-update's script sees the service gone and ends without starting
  # it; its files go only after it (it holds a lock on its log while it runs).
  if [ -f "$upgrade_log" ] && ! flock -w 120 "$upgrade_log" true; then
    die "a self-update's script still runs after 120 s (it holds $upgrade_log); nothing more was removed"
  fi
  # Never done while this root still registers the program removed below:
  # its -u did not stop or remove the service, or could not run (its file
  # was deleted by hand).
  registered=""
  if [ -x "$host" ]; then registered=$("$host" program "Tarnwell Update Agent" 2>/dev/null) || registered=""; fi
  if [ -n "$registered" ]; then
    if [ "$(realpath -m -- "$registered")" = "$(realpath -m -- "$agent")" ]; then
      why="Remove the registration with any update_agent: ZU_PLATFORM_ROOT=$root update_agent -u, then run this again"
      if [ -n "$unregistered_by" ]; then
        why="$unregistered_by -u did not stop or remove the service (zu_service_host events says why). $why"
      fi
      die "the platform root $root still registers $agent as \"Tarnwell Update Agent\"; nothing removed. $why"
    fi
    say "the platform root $root registers $registered as \"Tarnwell Update Agent\", not $agent: left as it is"
  fi
  if [ -d "$service_folder" ]; then
    rm -rf -- "$service_folder"
    say "removed: $service_folder"
  fi
  remove_empty_dir "$root/services"
  if [ -f "$unit_file" ]; then
    if [ "$use_systemctl" -eq 1 ]; then
      systemctl disable "$unit_name"
      say "disabled: $unit_name"
    else
      say "not run (--no-systemctl): systemctl disable $unit_name"
    fi
    remove_file "$unit_file"
    if [ "$use_systemctl" -eq 1 ]; then systemctl daemon-reload; fi
  fi
  remove_file "$host"
  remove_file "$agent"
  remove_file "$upgrade_script"
  remove_file "$upgrade_key_check"
  remove_file "$upgrade_log"
  remove_file "$agent_backup"
  # What a self-update that was cut short left: its partial files and its
  # trial marker.
  for leftover in "$agent.received" "$agent.received.new" "$agent.new" "$agent_backup.new" \
    "$agent.trial" "$agent.trial.new"; do
    remove_file "$leftover"
  done
  made=()
  if [ -f "$made_list" ]; then mapfile -t made <"$made_list"; fi
  remove_file "$made_list"
  remove_empty_dir "$bin_dir"
  remove_empty_dir "$prefix"
  for dir in "${made[@]}"; do
    # Only the unit folder is listed; the check keeps a damaged list harmless.
    if [ "$dir" = "$unit_dir" ]; then remove_empty_dir "$dir"; fi
  done
  if [ "$purge" -eq 1 ]; then
    if [ -d "$root" ]; then
      rm -rf -- "$root"
      say "removed: $root (the platform root)"
    fi
  elif [ -d "$root" ]; then
    say "kept: $root (the platform root; --purge removes it)"
  fi
  say "uninstall done"
  exit 0
fi

if [ "$build" -eq 1 ]; then
  missing=()
  for p in cmake ninja-build g++ pkg-config libcrypto++-dev; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] ||
    die "missing build packages: ${missing[*]} (apt-get install ${missing[*]})"
  key=$key_given
  if [ -z "$key" ] && [ "$no_key" -eq 0 ]; then
    key=$(configured_key "$build_dir")
    if [ -n "$key" ] && [ ! -f "$key" ]; then
      die "the build folder's upgrade key $key is gone: set UA_UPGRADE_PUBLIC_KEY to a key file, or give --no-upgrade-key to build without one"
    fi
    if [ -z "$key" ]; then
      installed_key=$(carried_key_installed "$agent")
      if [ -n "$installed_key" ]; then
        # Rebuilt with the key the installed agent carries, as the text it
        # carries it in.
        mkdir -p "$build_dir"
        case "$installed_key" in
          MII*)
            key=$build_dir/upgrade-key-of-installed-agent.pem
            { echo "-----BEGIN PUBLIC KEY-----"
              echo "$installed_key" | fold -w 64
              echo "-----END PUBLIC KEY-----"; } >"$key"
            ;;
          *)
            key=$build_dir/upgrade-key-of-installed-agent.hex
            echo "$installed_key" >"$key"
            ;;
        esac
        say "keeping the upgrade key of the installed $agent"
      fi
    fi
  fi
  # The same release configuration as scripts/run.sh; its output is shown
  # when it fails (a refused key says why).
  mkdir -p "$build_dir"
  if ! cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_TESTS=OFF \
        -DTW_BENCH=OFF -DUA_UPGRADE_PUBLIC_KEY="$key" >"$build_dir/install-configure.log" 2>&1; then
    cat "$build_dir/install-configure.log" >&2
    die "configure failed"
  fi
  # A first build takes minutes: a line at each quarter of ninja's steps.
  build_log=$build_dir/install-build.log
  say "building update_agent and zu_service_host in $build_dir (the output: $build_log)"
  next=25
  if ! cmake --build "$build_dir" --target update_agent zu_service_host -j "$(nproc)" 2>&1 |
    tee "$build_log" | while IFS= read -r line; do
      if [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] && [ "${BASH_REMATCH[2]}" -gt 0 ] &&
        [ $((BASH_REMATCH[1] * 100 / BASH_REMATCH[2])) -ge "$next" ]; then
        say "building: $((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))% (${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps)"
        next=$(((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]) / 25 * 25 + 25))
      fi
    done; then
    tail -n 30 "$build_log" >&2
    die "the build failed (the whole output: $build_log)"
  fi
  say "built: $build_dir"
fi
if [ "$build" -eq 0 ] && [ -n "$key_given" ]; then
  say "UA_UPGRADE_PUBLIC_KEY is not read with --no-build: the programs carry the key they were built with"
fi
built_agent=$build_dir/update_agent/update_agent
built_host=$build_dir/shared/loam/platform/service_host/zu_service_host
[ -x "$built_agent" ] && [ -x "$built_host" ] || die "no programs built in $build_dir"

# Which key the agent about to be installed carries, and never a silent
# downgrade to none.
new_key=$(carried_key "$built_agent")
if [ -z "$new_key" ] && [ "$no_key" -eq 0 ] && [ -n "$(carried_key_installed "$agent")" ]; then
  die "$built_agent carries no upgrade key, but the installed $agent does; an agent without one refuses every upgrade. Set UA_UPGRADE_PUBLIC_KEY, or give --no-upgrade-key to install it all the same"
fi
if [ -n "$new_key" ]; then
  key_file=$(configured_key "$build_dir")
  say "upgrade key: ${key_file:-built in (no key file named in $build_dir/CMakeCache.txt)}"
else
  say "upgrade key: none: every upgrade is refused"
fi

install -d -m 0755 "$bin_dir"
put_file "$built_agent" "$agent" 0755
put_file "$built_host" "$host" 0755
put_file "$source_dir/packaging/upgrade/doUpgrade.bat" "$upgrade_script" 0755
put_file "$source_dir/$key_check" "$upgrade_key_check" 0644

# The unit with this install's paths.
unit_text=$(sed -e "s|^ExecStart=.*|ExecStart=$host boot|" \
                -e "s|^Environment=ZU_PLATFORM_ROOT=.*|Environment=ZU_PLATFORM_ROOT=$root|" \
                "$source_dir/packaging/systemd/$unit_name")
if [ ! -d "$unit_dir" ]; then
  install -d -m 0755 "$unit_dir"
  echo "$unit_dir" >>"$made_list"
fi
unit_changed=0
if [ -f "$unit_file" ] && [ "$(cat "$unit_file")" = "$unit_text" ]; then
  say "unchanged: $unit_file"
else
  printf '%s\n' "$unit_text" >"$unit_file.new"
  chmod 0644 "$unit_file.new"
  mv -f "$unit_file.new" "$unit_file"
  say "installed: $unit_file"
  unit_changed=1
fi
if [ "$use_systemctl" -eq 1 ]; then
  if [ "$unit_changed" -eq 1 ]; then systemctl daemon-reload; fi
  systemctl enable "$unit_name"
  say "enabled: $unit_name"
fi

# A registration made before (by hand, from a build folder) would go on
# running that program: it is replaced by one of the installed agent.
registered=$("$host" program "Tarnwell Update Agent" 2>/dev/null) || registered=""
if [ -n "$registered" ] && [ "$(realpath -m -- "$registered")" != "$(realpath -m -- "$agent")" ]; then
  say "the service ran $registered; registering $agent instead"
  # The old program is not this script's to remove: the agent's note on it goes.
  "$agent" -u | sed 's/ You must delete the file (.*) yourself\.$//' || die "$agent -u failed"
  # The host starts services at boot only: the unit restarts below.
  changed=1
fi
# The agent registers itself: automatic start, local system account, "tcpip".
"$agent" -i || die "$agent -i failed"

if [ "$use_systemctl" -eq 1 ]; then
  if [ "$changed" -eq 1 ] || [ "$unit_changed" -eq 1 ]; then
    # New programs or unit: the host stops the services and starts them anew.
    systemctl restart "$unit_name"
    say "restarted: $unit_name"
  else
    systemctl start "$unit_name"
    say "started: $unit_name"
  fi
  say "state: systemctl status $unit_name; ZU_PLATFORM_ROOT=$root $agent -v"
else
  say "not run (--no-systemctl): systemctl enable and start $unit_name"
  if [ "$changed" -eq 1 ] && [[ "$("$agent" -v 2>/dev/null)" == *"installed and running"* ]]; then
    # Nothing restarts it here, and the old program runs on from its replaced file.
    say "the running agent still runs the program it started with; to run the new one: ZU_PLATFORM_ROOT=$root $agent -stop, then -start"
  fi
fi
say "install done"
