#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# NSS module figures (not tests): builds the release tree, then inside a private mount namespace
# measures (a) getpwnam_r through the module against a bare round trip of the same request,
# (b) the same with the full rule set, (c) getent passwd with 10,000 and 100,000 users, against
# glibc's files module, (d) the peak memory of one getent passwd NAME with and without the
# module. Usage: bench/run-nss.sh [BUILD_DIR]   (default build/release)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

source "$root/bench/common.sh"

if [ -z "${E2E_INSIDE:-}" ]; then
  bench_tree "${1:-}"
  bench_configure -DCMAKE_BUILD_TYPE=RelWithDebInfo
  bench_build korvanthel-bench-nss
  export E2E_MODULE=$tree/src/nss/libnss_korvanthel.so.2
  export BENCH=$tree/bench/nss/korvanthel-bench-nss
  bench_machine
fi
source "$root/tests/e2e/harness.sh"
e2e_enter "$@"
cp "$BENCH" "$E2E_WORK/"  # so that the unprivileged runs can start it from anywhere
BENCH=$E2E_WORK/${BENCH##*/}


# Only the module answers passwd, so the figures are the module's, not the files module's.
e2e_nsswitch korvanthel
# A passwd file of n lines: the host's own, then generated local users up to n.
host_passwd() {
  local n=$1
  { cat "$E2E_WORK/passwd.host"
    awk -v n="$n" -v have="$(wc -l <"$E2E_WORK/passwd.host")" 'BEGIN {
      for (i = have + 1; i <= n; i++)
        printf "local%06d:x:%d:%d:Local %d:/home/local%06d:/bin/sh\n", i, 200000 + i, 200000 + i, i, i
    }'
  } | e2e_write /etc/passwd
}
cp /etc/passwd "$E2E_WORK/passwd.host"
standin_start --synthetic-users 10000
request='{"NssAccountByName":"user000001@example.com"}'

heading "(a) getpwnam_r, fewest rules (no configuration file, no user map, host passwd file," \
  "no cache: unprivileged), against a bare round trip"
rm -f /etc/korvanthel/korvanthel.conf /etc/korvanthel/user-map
if e2e_real_root; then
  run as_nobody "$BENCH" roundtrip "$E2E_SOCKET" "$request" user000001@example.com 20000
else
  echo "(in a user namespace the caller is uid 0, so the cache is opened and written too)"
  run "$BENCH" roundtrip "$E2E_SOCKET" "$request" user000001@example.com 20000
fi

heading "(b) getpwnam_r, full rules (configuration, 100-line user map, 1,000-line passwd file," \
  "cache opened and stored as root), against a bare round trip"
e2e_config <<'EOF'
[global]
domains = example.com
connection_timeout = 30
EOF
for i in $(seq 1 100); do printf 'mapped%03d : someone%03d@example.org\n' "$i" "$i"; done | e2e_user_map
host_passwd 1000
printf 'root, cache on tmpfs:           '
run "$BENCH" roundtrip "$E2E_SOCKET" "$request" user000001 20000
# The same with the cache on a disk file system, where each store's journal syncs reach the disk.
disk_cache=$(mktemp -d /var/tmp/korvanthel-bench.XXXXXX)
mount --bind "$disk_cache" /var/cache
printf 'root, cache on disk (/var/tmp): '
run "$BENCH" roundtrip "$E2E_SOCKET" "$request" user000001 5000
umount /var/cache
rm -rf "$disk_cache"
if e2e_real_root; then
  printf 'unprivileged (cache read-only): '
  run as_nobody "$BENCH" roundtrip "$E2E_SOCKET" "$request" user000001 20000
fi

heading "(c) getent passwd: the whole directory through the module"
e2e_write /etc/passwd <"$E2E_WORK/passwd.host"
e2e_user_map </dev/null
cold_store=(bash -c 'rm -rf /var/cache/nss-korvanthel && exec getent passwd')
standin_start --synthetic-users 10000
printf '%6d users, root, cold cache (every user stored): ' 10000
run "$BENCH" child 3 -- "${cold_store[@]}"
if e2e_real_root; then
  printf '%6d users, unprivileged (cache read-only):     ' 10000
  run as_nobody "$BENCH" child 3 -- getent passwd
fi
printf '%6d users, root, warm cache:                   ' 10000
run "$BENCH" child 3 -- getent passwd

# 100,000 users against glibc's files module on a 100,000-line /etc/passwd, one run of each in
# turn for several rounds, so that the machine's drift reaches both sides alike. The module's
# enumeration does not read /etc/passwd, and with only the module in nsswitch.conf neither does
# glibc, so the file can stay in place for the module's runs.
heading "(c) getent passwd, 100,000 users, against glibc's files module (100,000 lines in" \
  "/etc/passwd), alternating in rounds"
host_passwd 100000
standin_start --synthetic-users 100000
rounds=5
declare -A run_times=() peak_rss=()
# One run of a configuration: its time and peak resident set go to the configuration's figures.
measure() {
  local configuration=$1 line rss
  shift
  line=$(run "$@")
  if [[ $line != *" ms (median of 1), peak RSS "* ]]; then
    echo "$configuration: $line"
    return
  fi
  run_times[$configuration]+="${line%% ms*} "
  rss=${line#*peak RSS }
  rss=${rss%% KiB*}
  if ((rss > ${peak_rss[$configuration]:-0})); then peak_rss[$configuration]=$rss; fi
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
configurations=(cold)
if e2e_real_root; then configurations+=(unprivileged); fi
configurations+=(warm files)
for _ in $(seq 1 "$rounds"); do
  e2e_nsswitch korvanthel
  measure cold "$BENCH" child 1 -- "${cold_store[@]}"
  if e2e_real_root; then measure unprivileged as_nobody "$BENCH" child 1 -- getent passwd; fi
  measure warm "$BENCH" child 1 -- getent passwd
  e2e_nsswitch files
  measure files "$BENCH" child 1 -- getent passwd
done
standin_stop
files_median=$(median "${run_times[files]:-}")
declare -A labels=([cold]="root, cold cache (every user stored)" [unprivileged]="unprivileged (cache read-only)"
  [warm]="root, warm cache" [files]="glibc's files module")
for configuration in "${configurations[@]}"; do
  [ -n "${run_times[$configuration]:-}" ] || continue
  time_median=$(median "${run_times[$configuration]}")
  awk -v label="${labels[$configuration]}:" -v t="$time_median" -v f="$files_median" \
    -v rss="${peak_rss[$configuration]}" -v rounds="$rounds" 'BEGIN {
      printf "%-40s %6.1f ms (median of %d), %.2f times the files module, peak RSS %d KiB\n",
        label, t, rounds, (f > 0 ? t / f : 0), rss }'
done

heading "(d) getent passwd NAME: peak RSS of one lookup, with the module and with the files module alone"
e2e_write /etc/passwd <"$E2E_WORK/passwd.host"
standin_start --synthetic-users 10
e2e_nsswitch files
printf 'files module alone (a host user):              '
run "$BENCH" child 5 -- getent passwd root
e2e_nsswitch "files korvanthel"
printf 'files, then the module, root (user stored):    '
run "$BENCH" child 5 -- getent passwd user000001
if e2e_real_root; then
  printf 'files, then the module, unprivileged:          '
  run as_nobody "$BENCH" child 5 -- getent passwd user000001
fi
standin_stop
