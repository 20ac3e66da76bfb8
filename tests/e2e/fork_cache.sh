#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A child forked while other threads of a root process write the user cache: its own first
# lookup must answer, never hang inside SQLite on a lock another thread held at the fork. One
# writer looks users up without a pause (a cache write each), and in the second case another
# enumerates them (a batch of writes); the main thread forks again and again, and each child looks
# one user up under an alarm.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
# AddressSanitizer's allocator (GCC 12's) keeps its own locks across fork(): a child forked while
# a writer allocates waits for ever there, whatever the module does. The plain build runs this.
if [ "${E2E_SANITIZE:-0}" = 1 ]; then
  e2e_say "SKIP: the sanitizer's allocator does not survive a fork during another thread's malloc"
  exit 77
fi
e2e_enter "$@"

faults=$E2E_TOOLS/korvanthel-e2e-faults
module=$E2E_LIBDIR/libnss_korvanthel.so.2
if [ -n "${E2E_EMULATOR:-}" ]; then
  # Under qemu's user mode the children could hang in the emulator itself, whatever the module
  # does, unless its interpreter prefix is "/" (the harness sets it): shown here without the module.
  expect "the emulator's children, forked during another thread's opens, all end" 0 "*" -- \
    "$faults" fork-while-opening 300
  printf '%s\n%s\n' "$E2E_OUT" "$E2E_ERR"
fi
forks=300
standin_start --synthetic-users $((200 + forks))
# The children's users are paired in the user map, which keeps them out of the enumeration: only
# the children's own lookups store them.
for k in $(seq 201 $((200 + forks))); do printf 'user%06d:user%06d@example.com\n' "$k" "$k"; done |
  e2e_user_map
expect "children forked during cache writes by name all answer" 0 "*" -- \
  "$faults" fork-while-caching "$module" $forks 200
printf '%s\n%s\n' "$E2E_OUT" "$E2E_ERR"
rm -rf /var/cache/nss-korvanthel
expect "children forked during cache writes by name and by enumeration all answer" 0 "*" -- \
  "$faults" fork-while-caching "$module" $forks 200 enumerate
printf '%s\n%s\n' "$E2E_OUT" "$E2E_ERR"
e2e_finish
