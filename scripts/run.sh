#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the agent in the console.
# usage: bash scripts/run.sh [agent options], e.g. -P 4153 -ll5
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# The upgrade public key comes from the environment; without one the agent
# refuses every upgrade. The configure output stays visible: it names the key
# built in ("Upgrade public key: <file>" or "none") and why a key is refused.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTW_TESTS=OFF -DTW_BENCH=OFF -DUA_UPGRADE_PUBLIC_KEY="${UA_UPGRADE_PUBLIC_KEY:-}"
# With the boot host, whose "events" reads the log of an agent run as a service.
cmake --build build/release --target update_agent zu_service_host -j "$(nproc)"
# Everything the console agent writes stays in the checkout: its platform root,
# and with it the default data path, is build/run-root unless ZU_PLATFORM_ROOT
# names another.
export ZU_PLATFORM_ROOT=${ZU_PLATFORM_ROOT:-$PWD/build/run-root}
echo "run.sh: platform root $ZU_PLATFORM_ROOT" >&2
exec build/release/update_agent/update_agent -debug "$@"
