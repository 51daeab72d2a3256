#!/usr/bin/env bash
# A test program killed while its peer servers run (ctest interrupted, a
# time-out, a crash): the peers, each in a process group of its own, end with
# it instead of serving on.
# usage: peers_end_with_test_test.sh <test_loam_terminal>
set -euo pipefail
program=$1
# Builds that make only some test programs (the TSan one) have no such program.
if [ ! -x "$program" ]; then
  echo "SKIP: $program is not built"
  exit 77
fi
scratch=$(mktemp -d)
test_pid=
peers=()
finish() {
  if [ -n "$test_pid" ]; then kill -KILL "$test_pid" 2>/dev/null || true; fi
  local pid
  for pid in "${peers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
. "$(dirname "$0")/../../../scripts/eventually.sh"
# The test program's children that run a peer script.
peer_children() {
  local pid
  for pid in $(pgrep -P "$test_pid" || true); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q '_peer\.py'; then echo "$pid"; fi
  done
}
# A peer that listens: it has written all it will until a client comes.
found_peer() {
  mapfile -t peers < <(peer_children)
  [ "${#peers[@]}" -gt 0 ] && ss -Hltnp | grep -q "pid=${peers[0]},"
}
gone() {
  local pid
  for pid in "${peers[@]}"; do
    [ ! -d "/proc/$pid" ] || [ "$(cut -d ' ' -f 3 "/proc/$pid/stat" 2>/dev/null)" = Z ] || return 1
  done
}

# The hostile paramiko server's tests: a peer runs through nearly all of them.
"$program" --gtest_filter='HostileParamiko.*' >"$scratch/out" 2>&1 &
test_pid=$!
eventually found_peer || fail "no peer started: $(cat "$scratch/out")"
kill -KILL "$test_pid"
wait "$test_pid" 2>/dev/null || true
test_pid=
eventually gone || fail "peer ${peers[*]} outlived its test program"
echo "peers ${peers[*]} ended with their test program"
