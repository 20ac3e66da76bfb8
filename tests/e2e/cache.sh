#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The offline cache of users: created and written only by root, read by everyone, answering
# lookups while the daemon is stopped, for rows up to 172800 seconds old.
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

cache_dir=/var/cache/nss-korvanthel
cache_db=$cache_dir/cache.db
cache_tool=$E2E_TOOLS/korvanthel-e2e-cache
alice='alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash'
bob='bob:x:1002:1002:Bob Marley:/home/bob:/bin/bash'
carol='carol:x:1003:1003:Carol Danvers:/home/carol:/bin/zsh'
dave='dave:x:1004:1004:Dave Bowman:/home/dave:/bin/sh'

# Cached rows by name, without their age: name|uid|gid|gecos|homedir|shell
cached_rows() { nss "$cache_tool" rows "$cache_db" && printf '%s\n' "$E2E_OUT" | cut -d'|' -f1-6; }
mode_of() { stat -c %a "$1"; }

standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"

if e2e_real_root; then
  expect "unprivileged lookup with the daemon up" 0 "$alice" -- as_nobody getent passwd alice
  check "unprivileged lookup creates no cache directory" test ! -e "$cache_dir"
else
  skip_case "unprivileged process creates nothing" "only uid 0 is mapped in this user namespace"
fi

# Root creates the directory and the database with fixed modes, whatever its umask.
saved_umask=$(umask)
umask 077
nss getent passwd alice
nss getent passwd 1002
umask "$saved_umask"
check "root creates the cache directory 0755" test "$(mode_of "$cache_dir")" = 755
check "root creates the cache database 0644" test "$(mode_of "$cache_db")" = 644
check "root stores the users it receives, exactly as received" test "$(cached_rows)" = \
  "alice@example.com|1001|1001|Alice Liddell|/home/alice|/bin/bash
bob@example.com|1002|1002|Bob Marley|/home/bob|/bin/bash"

if e2e_real_root; then
  before=$(cached_rows)
  expect "unprivileged lookup of an uncached user" 0 "$carol" -- as_nobody getent passwd carol
  check "unprivileged lookup writes nothing to an existing cache" test "$(cached_rows)" = "$before"
fi

standin_stop

# name | exit status | output | command (the daemon is stopped)
while IFS='|' read -r name rc out command; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086
  expect "$name" "$rc" "$out" -- $command
done <<EOF
offline by name, mapped to the local name|0|$alice|getent passwd alice
offline by full account name|0|$alice|getent passwd alice@example.com
offline by uid|0|$bob|getent passwd 1002
offline id -un|0|alice|id -un 1001
offline shadow entry|0|alice:x::0:99999:7:::0|getent shadow alice
offline, user never cached|2||getent passwd carol
offline, uid never cached|2||getent passwd 1003
EOF

if e2e_real_root; then
  expect "unprivileged process reads the existing cache" 0 "$alice" -- as_nobody getent passwd alice
  expect "unprivileged process reads it by uid" 0 "$bob" -- as_nobody getent passwd 1002
fi

# Freshness: a row exactly 172800 s old still answers, one a second older does not. For an exact
# age the tool writes the row and runs the lookup within one second of the clock.
dave_row=(dave@example.com 1004 1004 "Dave Bowman" /home/dave /bin/sh)
# name | age | exact | exit status | output | lookup
while IFS='|' read -r name age exact rc out lookup; do
  [ -n "$name" ] || continue
  if [ "$exact" = exact ]; then
    # shellcheck disable=SC2086
    expect "$name" "$rc" "$out" -- \
      "$cache_tool" put-run "$cache_db" "$age" "${dave_row[@]}" -- $lookup
  else
    nss "$cache_tool" put "$cache_db" "$age" "${dave_row[@]}"
    # shellcheck disable=SC2086
    expect "$name" "$rc" "$out" -- $lookup
  fi
done <<EOF
row exactly 172800 s old, by name|172800|exact|0|$dave|getent passwd dave
row exactly 172800 s old, by uid|172800|exact|0|$dave|getent passwd 1004
row 172801 s old, by name|172801|older|2||getent passwd dave
row 172801 s old, by uid|172801|older|2||getent passwd 1004
row 172801 s old, shadow|172801|older|2||getent shadow dave
row a day old, shadow|86400|-|0|dave:x::0:99999:7:::0|getent shadow dave
row dated in the future|-3600|-|0|$dave|getent passwd dave
EOF

# A daemon that accepts but never answers: the lookup gives up at twice connection_timeout and
# answers from the cache.
e2e_config <<'EOF'
[global]
domains = example.com
connection_timeout = 1
EOF
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json" --silent
started=$(date +%s%N)
expect "silent daemon: answer from the cache" 0 "$alice" -- getent passwd alice
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
check "silent daemon: gave up after 2 s, within 4 s (took $elapsed_ms ms)" \
  test "$elapsed_ms" -ge 2000 -a "$elapsed_ms" -le 4000
standin_stop
e2e_config <<'EOF'
[global]
domains = example.com
connection_timeout = 5
EOF

# With the daemon up again, a stored user replaces its stale row.
nss "$cache_tool" put "$cache_db" 999999 "${dave_row[@]}"
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
expect "daemon answers again" 0 "$dave" -- getent passwd dave
nss "$cache_tool" rows "$cache_db"
dave_age=$(printf '%s\n' "$E2E_OUT" | grep '^dave@example.com|' | cut -d'|' -f7)
check "a stored user replaces its stale row" test "${dave_age:-999999}" -le 5

e2e_finish
