#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# initgroups with a directory user in 2,000,000 groups, through glibc's getgrouplist: the list
# comes back whole, in the daemon's order, without repeats or the primary group. Checking each gid
# against the array built so far took minutes here (past the test's time limit); the work must
# stay about linear in the list.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

count=2000000
primary=1000
directory=$E2E_WORK/directory.json
expected=$E2E_WORK/expected
got=$E2E_WORK/got

# Gids from a stride through 1,500,000 values: a quarter of the list repeats earlier entries, and
# the primary gid turns up in it too.
awk -v n=$count 'BEGIN {
  printf "{\"users\":[],\"groups\":[],\"initgroups\":{\"alice@example.com\":["
  for (i = 0; i < n; i++) printf "%s%d", (i ? "," : ""), 1000 + (i * 7919) % 1500000
  printf "]}}"
}' >"$directory"
awk -v n=$count -v primary=$primary 'BEGIN {
  print primary
  seen[primary] = 1
  for (i = 0; i < n; i++) {
    gid = 1000 + (i * 7919) % 1500000
    if (!(gid in seen)) { seen[gid] = 1; print gid }
  }
}' >"$expected"

# The stand-in reads the whole list before it listens: slow under the sanitizers on a busy machine.
E2E_STANDIN_START_TRIES=20000 standin_start --directory "$directory"
began=$(date +%s%N)
rc=0
nss_env "$E2E_TOOLS/korvanthel-e2e-lookup" grouplist alice "$primary" >"$got" 2>"$E2E_WORK/err" || rc=$?
took=$((($(date +%s%N) - began) / 1000000))
check "getgrouplist succeeds" test "$rc" = 0
check "every group once, in the daemon's order, the primary first" cmp -s "$expected" "$got"
printf '%d gids listed (%d expected) in %d ms, two calls of initgroups\n' \
  "$(wc -l <"$got")" "$(wc -l <"$expected")" "$took"
if grep -qE "$E2E_SANITIZER_REPORT" "$E2E_WORK/err"; then
  e2e_fail "sanitizer report from getgrouplist" "$(cat "$E2E_WORK/err")"
fi
e2e_finish
