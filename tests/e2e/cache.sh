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
row dated two minutes ahead (a clock a little off)|-120|-|0|$dave|getent passwd dave
row dated an hour ahead|-3600|-|2||getent passwd dave
row dated ten years ahead|-315360000|-|2||getent passwd dave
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

# A row from a clock that ran ahead is rewritten by the next store, and then counts as its time.
nss "$cache_tool" put "$cache_db" -315360000 "${dave_row[@]}"
expect "daemon answers over a row dated ten years ahead" 0 "$dave" -- getent passwd dave
nss "$cache_tool" rows "$cache_db"
dave_age=$(printf '%s\n' "$E2E_OUT" | grep '^dave@example.com|' | cut -d'|' -f7)
check "the row dated ahead is rewritten (age $dave_age s)" test "${dave_age:--1}" -ge 0 -a "${dave_age:--1}" -le 5
standin_stop

# What may stand where the cache belongs. Each case starts again from a good cache of alice.
fresh_cache() {
  rm -rf "$cache_dir"
  standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
  nss getent passwd alice
  standin_stop
}

# A FIFO: no lookup waits on it, root's or a reader's, nor does the check command's listing.
fresh_cache
rm -f "$cache_db"
mkfifo -m 0644 "$cache_db"
expect "FIFO at the cache: root's offline lookup does not wait" 2 "" -- timeout 20 getent passwd alice
if e2e_real_root; then
  expect "FIFO at the cache: a reader's offline lookup does not wait" 2 "" -- \
    as_nobody timeout 20 getent passwd alice
fi
check "FIFO at the cache: left as it is" test -p "$cache_db"

# A link: root neither writes through it nor creates its target.
fresh_cache
rm -f /etc/nologin
rm -f "$cache_db"
ln -s /etc/nologin "$cache_db"
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
expect "link at the cache: root's lookup still answers" 0 "$alice" -- getent passwd alice
standin_stop
check "link at the cache: its target is not created" test ! -e /etc/nologin

# An empty file (its creator killed at its first write): root's next lookup replaces it.
fresh_cache
: >"$cache_db"
expect "empty cache: nothing offline" 2 "" -- getent passwd alice
standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
nss getent passwd alice
standin_stop
expect "empty cache: replaced by root's next lookup, which stored alice" 0 "$alice" -- \
  getent passwd alice
check "empty cache: the new file has the cache's mode" test "$(mode_of "$cache_db")" = 644

# A database of another user's making, answering eve as uid 0: believed by no one else.
if e2e_real_root; then
  fresh_cache
  forged=$cache_dir/forged.db
  cp "$cache_db" "$forged"
  nss "$cache_tool" put "$forged" 0 eve@example.com 0 0 Eve /root /bin/bash
  nss "$cache_tool" put "$forged" 0 alice@example.com 0 0 Alice /root /bin/bash
  chown 1000 "$forged"  # someone other than root and the reader
  mv -f "$forged" "$cache_db"
  standin_start --directory "$E2E_SOURCE_DIR/data/directory.json"
  expect "forged cache: the daemon's NotFound for eve stands" 2 "" -- getent passwd eve
  standin_stop
  expect "forged cache: not used offline" 2 "" -- getent passwd alice
  expect "forged cache: not used offline by readers" 2 "" -- as_nobody getent passwd alice

  # The directory open to others: its files could be anyone's.
  fresh_cache
  chmod 0777 "$cache_dir"
  expect "cache directory open to all: not used offline" 2 "" -- getent passwd alice
  chmod 0755 "$cache_dir"
else
  skip_case "a cache of another user's making" "only uid 0 is mapped in this user namespace"
fi

e2e_finish
