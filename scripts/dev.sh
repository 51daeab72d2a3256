#!/usr/bin/env bash
# The contributor's loop: installs what is missing (scripts/deps.sh, as the
# test command does), builds one test program (and only what it needs) in the
# sanitizer configuration of the test command and runs it.
#
#   bash scripts/dev.sh TEST_PROGRAM [GTEST_FILTER]   e.g. test_loam_dns 'zuMasterFile*'
#   bash scripts/dev.sh --list                        the test programs
#
# The build folder is build/dev (DEV_BUILD sets another), configured once with
# the tests' own upgrade key, so the agent's upgrade tests run; ccache is used
# when it is installed. DEV_JOBS sets the parallel jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DEV_BUILD:-build/dev}
jobs=${DEV_JOBS:-$(nproc)}
programs=$(sed -n 's/^tw_test(\(test_[a-z_]*\) .*/\1/p' tests/CMakeLists.txt)
usage() {
  echo "usage: bash scripts/dev.sh TEST_PROGRAM [GTEST_FILTER]; the programs:" >&2
  printf '  %s\n' $programs >&2
}
[ $# -ge 1 ] && [ $# -le 2 ] || { usage; exit 2; }
if [ "$1" = --list ]; then
  printf '%s\n' $programs
  exit 0
fi
program=$1
grep -qx -- "$program" <<<"$programs" || { echo "dev.sh: no test program $program" >&2; usage; exit 2; }
# What the build and the tests need, as the test command installs it (a ready
# machine is left alone).
bash scripts/deps.sh --peers

if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=ON -DTW_BENCH=OFF \
        "${launcher[@]}" -DUA_UPGRADE_PUBLIC_KEY=tests/update_agent/keys/upgrade-test-public.pem
fi
cmake --build "$build" -j "$jobs" --target "$program"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
filter=()
[ $# -eq 2 ] && filter=(--gtest_filter="$2")
cd "$build/tests"
exec "./$program" "${filter[@]}"
