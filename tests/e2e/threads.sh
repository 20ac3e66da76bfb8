#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Many threads of one process enumerating users, enumerating groups and looking users and groups
# up at once, through glibc: every record must match, nothing may crash or hang.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
expect "threads: concurrent enumerations and lookups agree" 0 "*" -- \
  "$E2E_TOOLS/korvanthel-e2e-threads" --rounds 10 alice bob carol dave -- engineers designers users
printf '%s\n' "$E2E_OUT"
e2e_finish
