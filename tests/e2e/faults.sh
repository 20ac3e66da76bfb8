#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The fault matrix: each row puts the host into one state in which lookups through glibc once
# hung, answered wrongly or could be steered from outside, then runs one command there. A row
# passes when the command gives its outcome (exit status and output) within its bound, in
# seconds. The daemon time limit is 2 s throughout (connection_timeout = 1).
set -uo pipefail
source "$(dirname "$0")/harness.sh"
e2e_enter "$@"

directory=$E2E_SOURCE_DIR/data/directory.json
faults=$E2E_TOOLS/korvanthel-e2e-faults
lookup=$E2E_TOOLS/korvanthel-e2e-lookup
alice='alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash'
fork_outcome='child: alice bob carol dave frank\nparent: alice bob carol dave frank'
engineers_at_offsets=$(for size in 64 64+{1..7}; do printf '%s ok engineers:x:5000:alice,bob\\n' "$size"; done)

# A stopped stand-in would never see the SIGTERM of standin_stop.
kill_standin() {
  [ -z "${E2E_STANDIN_PID:-}" ] || kill -KILL "$E2E_STANDIN_PID" 2>/dev/null || true
}
trap 'kill_standin; e2e_cleanup' EXIT

# Every row starts from this: a plain stand-in, a 2 s limit, an empty user map, no cache.
baseline() {
  kill_standin
  standin_stop
  rm -rf /var/cache/nss-korvanthel
  e2e_config <<'CONF'
[global]
domains = example.com
connection_timeout = 1
CONF
  e2e_user_map </dev/null
  e2e_host_accounts
  standin_start --directory "$directory"
}

# The daemon is stopped and its backlog is full of the connections of earlier lookups: a connect
# then waits for a place in the queue that never comes.
state_stuck_daemon() {
  kill -STOP "$E2E_STANDIN_PID"
  local queued
  queued=$("$faults" fill-backlog "$E2E_SOCKET") || return 1
  e2e_say "stuck daemon: $queued connections queued"
}

state_plain() { :; }

# The daemon answers only after 1.5 s, or never.
state_slow_daemon() { standin_start --directory "$directory" --answer-delay-ms 1500; }
state_slow_first_answer() {
  standin_start --directory "$directory" --answer-delay-ms 1500 --only-requests 1
}
state_silent_daemon() { standin_start --directory "$directory" --silent; }

# A setuid-root copy of the lookup program, run by an unprivileged user with the daemon's unit in
# the environment. ld.so ignores LD_LIBRARY_PATH in a setuid program, so the module is made known
# through the namespace's own loader cache. Only real root can make a program setuid root, or
# become an unprivileged user.
state_setuid_helper() {
  if ! e2e_real_root; then
    row_skip="a setuid-root program and an unprivileged user need a run as real root"
    return 0
  fi
  local program=$E2E_SCRATCH/suid-lookup
  cp "$E2E_TOOLS/korvanthel-e2e-lookup" "$program"
  chown 0:0 "$program"
  chmod 4755 "$program"
  ldconfig -X "$E2E_LIBDIR"
  service_unit_script "$program passwd alice 4096"
}
# The daemon's own service conditions: root, parent 1, the unit set.
state_service_process() { service_unit_script "getent passwd alice"; }

# A shell that starts the command with the daemon's unit set. Run in a PID namespace of its own,
# the shell is process 1, so the command has parent 1: an orphan, like a program whose parent
# has exited.
service_unit_script() {
  e2e_write "$E2E_WORK/with-unit.sh" <<SCRIPT
SYSTEMD_ACTIVATION_UNIT=korvantheld.service $1
exit \$?
SCRIPT
  chmod 0644 "$E2E_WORK/with-unit.sh"
}
# The copy of the module that glibc loads carries the build's hardening.
module_hardened() {
  local -a options=()
  [ "${E2E_FORTIFIED:-1}" = 1 ] || options+=(--not-fortified)
  [ "${E2E_SANITIZE:-0}" != 1 ] || options+=(--sanitized)
  bash "$E2E_SOURCE_DIR/../build/elf_hardening.sh" "${options[@]}" "$E2E_LIBDIR/libnss_korvanthel.so.2" >&2
}
standin_asked_for_alice() { standin_was_asked '{"NssAccountByName":"alice@example.com"}'; }
orphan="unshare --pid --fork"
as_nobody="setpriv --reuid=nobody --regid=nogroup --clear-groups"

# A FIFO with no writer in place of a file the lookups read: opening it for reading would wait for
# a writer for ever. glibc's own files module hangs on a FIFO at /etc/passwd or /etc/group by
# itself, so those rows ask this module alone (getent -s).
fifo_at() {
  rm -f "$1"
  mkfifo -m 0644 "$1"
}
state_fifo_user_map() { fifo_at /etc/korvanthel/user-map; }
state_fifo_passwd() { fifo_at /etc/passwd; }
state_fifo_group() { fifo_at /etc/group; }

# 300,000 sections (6 MB): a host listing its domains as sections, read on every lookup.
state_many_sections() {
  {
    printf '[global]\ndomains = example.com\nconnection_timeout = 1\n'
    seq -f '[domain-%06g.example.org]' 1 300000
  } | e2e_config
}

# name | bound (s) | exit status | output (\n between lines) | state | check afterwards ("-": none) |
# command
run_rows() {
  local name bound rc out state after command began took
  while IFS='|' read -r name bound rc out state after command; do
    [ -n "$name" ] || continue
    baseline
    row_skip=
    if ! "state_$state"; then
      e2e_fail "$name: the state $state could not be set up"
      continue
    fi
    if [ -n "$row_skip" ]; then
      skip_case "$name" "$row_skip"
      continue
    fi
    began=$(date +%s%N)
    # shellcheck disable=SC2086
    expect "$name" "$rc" "$(printf '%b' "$out")" -- $command
    took=$((($(date +%s%N) - began) / 1000000))
    if [ "$took" -gt $((bound * 1000)) ]; then
      e2e_fail "$name: took $took ms, bound $bound s"
    else
      printf 'ok: %s: %d ms, bound %d s\n' "$name" "$took" "$bound"
    fi
    [ "$after" = - ] || check "$name: $after" "$after"
  done
}

run_rows <<ROWS
stuck daemon, full backlog: the connect ends at the limit|3|2||stuck_daemon|-|getent passwd alice
timer signals during a slow answer: the user is found|3|0|$alice|slow_daemon|-|$faults under-timer alice
timer signals while the daemon is silent: the limit still ends the call|4|0|notfound|silent_daemon|-|$faults under-timer alice
daemon's unit in a setuid-root program of an orphaned user: still answered|3|0|4096 ok $alice|setuid_helper|standin_asked_for_alice|$orphan $as_nobody sh $E2E_WORK/with-unit.sh
the daemon's own service process still answers Unavail at once|3|2||service_process|standin_silent|$orphan sh $E2E_WORK/with-unit.sh
FIFO at the user map path: read as an empty map|3|0|$alice|fifo_user_map|-|getent passwd alice
FIFO at /etc/passwd: no local names, the user is asked for|3|0|$alice|fifo_passwd|standin_asked_for_alice|getent -s korvanthel passwd alice
FIFO at /etc/group: no host groups, the group is asked for|3|0|engineers:x:5000:alice,bob|fifo_group|-|getent -s korvanthel group engineers
300,000 sections in the settings: read in linear time|60|0|$alice|many_sections|-|getent passwd alice
fork while another thread works out the service-process flag: the child looks up on its own|3|0|child: $alice\nparent: $alice|plain|-|$faults fork-during-first-lookup $E2E_LIBDIR/libnss_korvanthel.so.2 alice
fork while a thread waits in setpwent: the child enumerates on its own|3|0|$fork_outcome|slow_first_answer|-|$faults fork-during-enumeration $E2E_LIBDIR/libnss_korvanthel.so.2
hardened module (full RELRO, immediate binding, stack protector) loaded by glibc|3|0|$alice|plain|module_hardened|getent passwd alice
gr_mem read through char** by a program with an alignment check, buffers at every offset|3|0|$engineers_at_offsets|plain|-|$lookup -s korvanthel group engineers 64 64+1 64+2 64+3 64+4 64+5 64+6 64+7
ROWS

baseline
e2e_finish
