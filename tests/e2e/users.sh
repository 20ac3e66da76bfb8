#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# User and shadow lookups by name and uid through glibc, against the stand-in daemon: name
# mapping both ways, the user map, names that are never sent, and the caller's buffer at its
# exact boundary.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

e2e_user_map <<'EOF'
# local name : directory account
localfrank : Frank@Example.COM
EOF
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"

alice='alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash'
bob='bob:x:1002:1002:Bob Marley:/home/bob:/bin/bash'
frank='localfrank:x:1005:1005:Frank Poole:/home/frank:/bin/bash'

# name | exit status | output | request the daemon must have seen ("-": none) | command
expect_asked <<EOF
short name gets the default domain|0|$alice|{"NssAccountByName":"alice@example.com"}|getent passwd alice
full account shows its local form|0|$alice|{"NssAccountByName":"alice@example.com"}|getent passwd alice@example.com
by uid|0|$bob|{"NssAccountByUid":1002}|getent passwd 1002
id -un by uid|0|bob|{"NssAccountByUid":1002}|id -un 1002
user map local name asks its account|0|$frank|{"NssAccountByName":"frank@example.com"}|getent passwd localfrank
account in other case finds the map's local name|0|$frank|{"NssAccountByName":"frank@example.com"}|getent passwd FRANK@EXAMPLE.COM
by uid: the name comes from the domain rule, not the user map|0|frank:x:1005:1005:Frank Poole:/home/frank:/bin/bash|{"NssAccountByUid":1005}|getent passwd 1005
unknown user|2||{"NssAccountByName":"nosuch@example.com"}|getent passwd nosuch
unknown uid|2||{"NssAccountByUid":4242}|getent passwd 4242
never-sent name|2||-|getent passwd gdm
never-sent prefix|2||-|getent passwd gdm-greeter-3
host user answered by files|0|*|-|getent passwd root
shadow entry of a directory user|0|alice:x::0:99999:7:::0|{"NssAccountByName":"alice@example.com"}|getent shadow alice
shadow entry under the user map's name|0|localfrank:x::0:99999:7:::0|{"NssAccountByName":"frank@example.com"}|getent shadow localfrank
EOF

# A name that is not UTF-8 is refused before anything is asked.
standin_clear_log
expect "invalid UTF-8 name (getent)" 2 "" -- getent passwd $'al\xffice'
expect "invalid UTF-8 name (getpwnam_r)" 0 "64 notfound" -- \
  "$E2E_TOOLS/korvanthel-e2e-lookup" -s korvanthel passwd $'\xc3\x28' 64
expect "invalid UTF-8 name (getspnam_r)" 0 "64 notfound" -- \
  "$E2E_TOOLS/korvanthel-e2e-lookup" -s korvanthel shadow $'\xe2\x82' 64
check "invalid UTF-8 names: daemon not asked" standin_silent

# The caller's buffer at its exact boundary: glibc reports ERANGE below it, the record at it.
# (Only the module is asked, so the files module's own use of the buffer plays no part.)
lookup=$E2E_TOOLS/korvanthel-e2e-lookup
# name | kind and key | sizes | output
while IFS='|' read -r name key sizes out; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  expect "$name" 0 "$(printf '%b' "$out")" -- "$lookup" -s korvanthel $key $sizes
done <<EOF
passwd needs the sum of its strings (44 bytes)|passwd alice|0 1 43 44 4096|0 ERANGE\n1 ERANGE\n43 ERANGE\n44 ok $alice\n4096 ok $alice
passwd under a user map name (47 bytes)|passwd localfrank|46 47|46 ERANGE\n47 ok $frank
shadow needs name and password only (8 bytes)|shadow alice|7 8|7 ERANGE\n8 ok alice:x::0:99999:7:::0
group with members needs its pointer array, aligned (50 bytes)|group engineers|49 50|49 ERANGE\n50 ok engineers:x:5000:alice,bob
the same group in a buffer 4 bytes past a boundary needs no padding (46 bytes)|group engineers|45+4 46+4|45+4 ERANGE\n46+4 ok engineers:x:5000:alice,bob
group without members still needs a null pointer (16 bytes)|group alice|15 16|15 ERANGE\n16 ok alice:x:1001:
a shorter name leaves padding before the null pointer (16 bytes)|group bob|15 16|15 ERANGE\n16 ok bob:x:1002:
EOF

e2e_finish
