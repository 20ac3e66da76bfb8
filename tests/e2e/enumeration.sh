#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# getent passwd / group / shadow without a key: the host's entries, then the directory's, names
# mapped, users of the user map left out; with the daemon stopped, users and shadow entries from
# the cache and no directory groups.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

e2e_user_map <<'EOF'
localfrank:frank@example.com
EOF
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"

# The files module's part of each enumeration, as glibc itself lists it.
nss getent -s files passwd; host_passwd=$E2E_OUT
nss getent -s files group; host_group=$E2E_OUT
nss getent -s files shadow; host_shadow=$E2E_OUT
joined() { if [ -n "$1" ]; then printf '%s\n%s' "$1" "$2"; else printf '%s' "$2"; fi; }

directory_passwd='alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash
bob:x:1002:1002:Bob Marley:/home/bob:/bin/bash
carol:x:1003:1003:Carol Danvers:/home/carol:/bin/zsh
dave:x:1004:1004:Dave Bowman:/home/dave:/bin/sh'
directory_shadow='alice:x::0:99999:7:::0
bob:x::0:99999:7:::0
carol:x::0:99999:7:::0
dave:x::0:99999:7:::0'
directory_group='alice:x:1001:
bob:x:1002:
engineers:x:5000:alice,bob
designers:x:5001:alice
users:x:5002:BOB'

expect "users: host, then directory (frank is the user map's, left out)" 0 \
  "$(joined "$host_passwd" "$directory_passwd")" -- getent passwd
expect "groups: host, then directory" 0 "$(joined "$host_group" "$directory_group")" -- getent group
expect "shadow: host, then directory" 0 "$(joined "$host_shadow" "$directory_shadow")" -- \
  getent shadow

# Enumerating stored every listed user, and not the one it left out.
nss "$E2E_TOOLS/korvanthel-e2e-cache" rows /var/cache/nss-korvanthel/cache.db
check "enumeration stored the listed users only" test "$(printf '%s\n' "$E2E_OUT" | cut -d'|' -f1)" = \
  "alice@example.com
bob@example.com
carol@example.com
dave@example.com"

# Daemon stopped: users and shadow entries from the cache (in the cache's order), no groups.
standin_stop
nss getent passwd
check "users offline: host entries first" test "$(printf '%s\n' "$E2E_OUT" | head -n "$(printf '%s\n' "$host_passwd" | wc -l)")" = "$host_passwd"
check "users offline: directory users from the cache" test \
  "$(printf '%s\n' "$E2E_OUT" | grep -vxF -- "$host_passwd" | sort)" = "$directory_passwd"
nss getent shadow
check "shadow offline: directory entries from the cache" test \
  "$(printf '%s\n' "$E2E_OUT" | grep -vxF -- "$host_shadow" | sort)" = "$directory_shadow"
expect "groups offline: host groups only" 0 "$host_group" -- getent group

# No cache either: the user enumeration is just the host's.
rm -rf /var/cache/nss-korvanthel
expect "users offline without a cache: host entries only" 0 "$host_passwd" -- getent passwd

e2e_finish
