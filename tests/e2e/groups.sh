#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Group lookups and initgroups through glibc: by name and gid, groups the host defines itself,
# supplementary groups from the daemon's list or by membership, a group too big for glibc's first
# buffer, and the daemon stopped (groups are never cached; users are).
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

directory=$E2E_SOURCE_DIR/data/directory.json
standin_start --directory "$directory"

# name | exit status | output | request the daemon must have seen ("-": none) | command
expect_asked <<'EOF'
by name, members mapped|0|engineers:x:5000:alice,bob|{"NssGroupByName":"engineers@example.com"}|getent group engineers
by full account name|0|engineers:x:5000:alice,bob|{"NssGroupByName":"engineers@example.com"}|getent group engineers@example.com
by gid|0|designers:x:5001:alice|{"NssGroupByGid":5001}|getent group 5001
member domain compared ignoring case|0|users:x:5002:BOB|{"NssGroupByGid":5002}|getent group 5002
unknown group|2||{"NssGroupByName":"nosuch@example.com"}|getent group nosuch
unknown gid|2||{"NssGroupByGid":4343}|getent group 4343
group of the host's file is not answered|2||-|getent -s korvanthel group users
supplementary groups from the daemon's list|0|1001 5000 5001|{"NssInitgroups":"alice@example.com"}|id -G alice
their names|0|alice engineers designers|{"NssInitgroups":"alice@example.com"}|id -Gn alice
groups|0|alice : alice engineers designers|{"NssInitgroups":"alice@example.com"}|groups alice
list holding only the primary group: by membership|0|1002 5000 5002|{"NssInitgroups":"bob@example.com"}|id -G bob
groups by membership|0|bob : bob engineers users|"NssGroups"|groups bob
EOF

# The membership fallback goes over the same connection as the list it replaces.
standin_clear_log
nss id -G bob
initgroups_connection=$(standin_connections_of '{"NssInitgroups":"bob@example.com"}')
groups_connection=$(standin_connections_of '"NssGroups"')
check "membership fallback reuses the connection" test -n "$initgroups_connection" -a \
  "$initgroups_connection" = "$groups_connection"

# A host group file with one malformed line counts as listing no groups: the daemon is asked.
cp /etc/group "$E2E_WORK/group.host"
{ cat "$E2E_WORK/group.host"; echo "broken:x:not-a-number:"; } | e2e_write /etc/group
standin_clear_log
expect "malformed host group file: daemon asked" 0 "users:x:5002:BOB" -- \
  getent -s korvanthel group users
check "malformed host group file: asked for the account" \
  standin_was_asked '{"NssGroupByName":"users@example.com"}'
e2e_write /etc/group <"$E2E_WORK/group.host"

# A group of 10,000 members: glibc grows its buffer after each ERANGE until the group fits.
crowd_members=$(for i in $(seq -w 1 10000); do printf 'member%s,' "$i"; done)
crowd_members=${crowd_members%,}
big_directory=$E2E_WORK/big.json
{
  printf '{"users":[{"name":"alice@example.com","uid":1001,"gid":1001,'
  printf '"gecos":"","homedir":"/","shell":"/bin/sh"}],'
  printf '"groups":[{"name":"crowd@example.com","gid":6000,"members":['
  printf '%s' "$crowd_members" | sed 's/\([^,]*\)/"\1@example.com"/g'
  printf ']}]}'
} >"$big_directory"
standin_start --directory "$big_directory"
expect "10,000 members by name" 0 "crowd:x:6000:$crowd_members" -- getent group crowd
expect "10,000 members by gid" 0 "crowd:x:6000:$crowd_members" -- getent group 6000
expect "10,000 members in the enumeration" 0 "crowd:x:6000:$crowd_members" -- \
  getent -s korvanthel group

# The daemon stopped: group answers are unavailable, users still come from the cache.
standin_start --directory "$directory"
nss getent passwd alice
standin_stop
while IFS='|' read -r name rc out command; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  expect "$name" "$rc" "$out" -- $command
done <<'EOF'
daemon stopped: group by name|2||getent group engineers
daemon stopped: group by gid|2||getent group 5000
daemon stopped: no supplementary groups|0|1001|id -G alice
daemon stopped: the user from the cache|0|alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash|getent passwd alice
EOF

e2e_finish
