#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Login-storm figures (not tests): builds the release tree, then inside a private mount namespace
# starts 200 processes at once, each looking up 5 users of its own through the module (1,000
# distinct users, so every root lookup stores a new row), with the cache on a disk file system:
# (a) unprivileged (the cache read, never written), (b) as root, (c) as root while another user
# holds a read lock on the cache, and (d) one process looking up 20 users in turn as root,
# without and with that lock. Each storm runs in several rounds, alternating.
# Usage: bench/run-storm.sh [BUILD_DIR]   (default build/release)
# KORVANTHEL_BENCH_MODULE, when set, is the module measured instead of the tree's (an older
# build's, for figures before a change).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/bench/common.sh"

if [ -z "${E2E_INSIDE:-}" ]; then
  bench_tree "${1:-}"
  bench_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo
  bench_build korvanthel-e2e-cache korvanthel-bench-storm
  export E2E_MODULE=${KORVANTHEL_BENCH_MODULE:-$tree/src/nss/libnss_korvanthel.so.2}
  export BENCH=$tree/bench/storm/korvanthel-bench-storm
  bench_machine
  echo "module: $E2E_MODULE"
fi
source "$root/tests/e2e/harness.sh"
e2e_enter "$@"
if ! e2e_real_root; then
  echo "skipped: the storms compare root with another user, and only uid 0 is mapped here"
  exit 0
fi
cp "$BENCH" "$E2E_WORK/"
BENCH=$E2E_WORK/${BENCH##*/}
chmod 0755 "$BENCH"


e2e_nsswitch korvanthel
e2e_config <<'CONF'
[global]
domains = example.com
connection_timeout = 30
CONF
cache_db=/var/cache/nss-korvanthel/cache.db
disk_cache=$(mktemp -d /var/tmp/korvanthel-storm.XXXXXX)
chmod 0755 "$disk_cache"  # other users read the cache
mount --bind "$disk_cache" /var/cache
standin_start --synthetic-users 300000
# The cache exists, as on a host that has been up a while.
nss getent passwd user000001

# The holder runs outside this shell's jobs (its end is no job's to report) and says its own
# process id.
holder=
hold_lock() {
  : >"$E2E_WORK/holder.out"
  (nss_env as_nobody "$BENCH" hold-lock "$cache_db" >"$E2E_WORK/holder.out" &) 2>/dev/null
  for _ in $(seq 100); do
    holder=$(sed -n 's/^held //p' "$E2E_WORK/holder.out")
    [ -z "$holder" ] || return 0
    sleep 0.05
  done
  echo "(the lock could not be taken)"
}
release_lock() {
  [ -n "$holder" ] || return 0
  kill "$holder" 2>/dev/null
  while kill -0 "$holder" 2>/dev/null; do sleep 0.05; done
  holder=
}
rows() { nss "$E2E_TOOLS/korvanthel-e2e-cache" rows "$cache_db" && printf '%s\n' "$E2E_OUT" | wc -l; }
# A root storm, then how many of its users the cache took.
root_storm() {
  local before after
  before=$(rows)
  run "$BENCH" storm "$@"
  after=$(rows)
  echo "    the cache took $((after - before)) of the $(($1 * $2)) users"
}

rounds=${KORVANTHEL_BENCH_ROUNDS:-3}
heading "200 processes at once, 5 lookups each, every user new to the cache; $rounds rounds in turn"
next=1000
for round in $(seq 1 "$rounds"); do
  printf 'round %d (a) unprivileged:             ' "$round"
  run as_nobody "$BENCH" storm 200 5 "$next"
  next=$((next + 1000))
  printf 'round %d (b) root:                     ' "$round"
  root_storm 200 5 "$next"
  next=$((next + 1000))
  printf 'round %d (c) root, nobody holds a lock: ' "$round"
  hold_lock
  root_storm 200 5 "$next"
  release_lock
  next=$((next + 1000))
done

heading "one process, 20 users in turn, as root"
for round in $(seq 1 "$rounds"); do
  printf 'round %d without a lock:               ' "$round"
  run "$BENCH" storm 1 20 "$next"
  next=$((next + 1000))
  printf 'round %d while nobody holds a lock:    ' "$round"
  hold_lock
  run "$BENCH" storm 1 20 "$next"
  release_lock
  next=$((next + 1000))
done

standin_stop
umount /var/cache
rm -rf "$disk_cache"
