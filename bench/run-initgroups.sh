#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# initgroups figures (not tests): the time of one getgrouplist call through glibc for a directory
# user in 200,000 and in 2,000,000 groups (a quarter of them repeats), the daemon's answer
# included. Usage: bench/run-initgroups.sh [BUILD_DIR]   (default build/release); E2E_MODULE set
# beforehand measures that module instead of the tree's.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/bench/common.sh"

if [ -z "${E2E_INSIDE:-}" ]; then
  bench_tree "${1:-}"
  bench_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo
  bench_build korvanthel-e2e-lookup
  export E2E_MODULE=${E2E_MODULE:-$tree/src/nss/libnss_korvanthel.so.2}
  bench_machine
  echo "module: $E2E_MODULE"
fi
source "$root/tests/e2e/harness.sh"
e2e_enter "$@"

for count in 200000 2000000; do
  awk -v n="$count" 'BEGIN {
    printf "{\"users\":[],\"groups\":[],\"initgroups\":{\"alice@example.com\":["
    for (i = 0; i < n; i++) printf "%s%d", (i ? "," : ""), 1000 + (i * 7919) % (n * 3 / 4)
    printf "]}}"
  }' >"$E2E_WORK/directory.json"
  standin_start --directory "$E2E_WORK/directory.json"
  began=$(date +%s%N)
  nss_env "$E2E_TOOLS/korvanthel-e2e-lookup" grouplist alice 1000 "$count" >"$E2E_WORK/groups" ||
    echo "(failed)"
  took=$((($(date +%s%N) - began) / 1000000))
  printf '%d gids from the daemon, %d listed: %d ms\n' "$count" "$(wc -l <"$E2E_WORK/groups")" "$took"
  standin_stop
done
e2e_finish
