#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# korvanthel-check against the stand-in daemon, inside the end-to-end namespace: its exit status,
# the record on standard output (the same as getent prints), and the steps it reports on standard
# error for each way a lookup can go.
set -uo pipefail
source "$(dirname "$0")/../e2e/harness.sh"
e2e_enter "$@"

check_tool=$KORVANTHEL_CHECK
# The installed command where the installed module is tested (KORVANTHEL_TEST_INSTALLED).
[ -z "${KORVANTHEL_TEST_INSTALLED:-}" ] || check_tool=/usr/sbin/korvanthel-check
cache_tool=$E2E_TOOLS/korvanthel-e2e-cache
cache_db=/var/cache/nss-korvanthel/cache.db

# run_check NAME RC -- ARGS...: the exit status must be RC; E2E_OUT and E2E_ERR keep the output.
run_check() {
  local name=$1 rc=$2
  shift 3
  nss "$check_tool" "$@"
  if [ "$E2E_RC" != "$rc" ]; then
    e2e_fail "$name: exit status $E2E_RC, wanted $rc ($*)" "stdout: $E2E_OUT
stderr: $E2E_ERR"
    return 1
  fi
  printf 'ok: %s\n' "$name"
}

# reports NAME TEXT...: each text is a line (or part of one) of the last run's standard error.
reports() {
  local name=$1 text
  shift
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$E2E_ERR"; then
      e2e_fail "$name: standard error lacks: $text" "$E2E_ERR"
      return
    fi
  done
  printf 'ok: %s\n' "$name: reports"
}

# same_as_getent NAME GETENT-ARGS...: standard output equals getent's for the same query.
same_as_getent() {
  local name=$1 ours=$E2E_OUT
  shift
  nss getent "$@"
  check "$name: output as getent $*" [ "$ours" = "$E2E_OUT" ]
}

# directory_standin [OPTION...]: the stand-in daemon on the test directory, started afresh.
directory_standin() { standin_start --directory "$E2E_SOURCE_DIR/data/directory.json" "$@"; }

directory_standin

run_check "user found by name" 0 -- alice
reports "user found by name" \
  "config: /etc/korvanthel/korvanthel.conf: read" \
  "config: /usr/lib/korvanthel/korvanthel.conf: absent" \
  "settings: socket_path not set, connection_timeout = 5, domains = example.com" \
  "user map: /etc/korvanthel/user-map does not list alice" \
  "mapping: alice is asked for as alice@example.com (default domain example.com)" \
  "log: DEBUG korvanthel_unix_common::client_sync path=/var/run/korvantheld/socket" \
  'daemon: request {"NssAccountByName":"alice@example.com"} (time limit 10 s)' \
  "daemon: answer NssAccount with the user alice@example.com (uid 1001, gid 1001)" \
  "cache: stored alice@example.com (uid 1001, gid 1001)" \
  "lookup: alice@example.com is shown as alice" \
  "result: NSS_STATUS_SUCCESS, errno 0" \
  "result: record alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash"
same_as_getent "user found by name" passwd alice

run_check "user found by uid" 0 -- 1002
reports "user found by uid" 'daemon: request {"NssAccountByUid":1002}' "result: NSS_STATUS_SUCCESS"
same_as_getent "user found by uid" passwd 1002

run_check "user not found" 2 -- nosuch
reports "user not found" \
  "daemon: answer NssAccount without a user" \
  "cache: no row for this user" \
  "cache: no fresh row: NotFound" \
  "result: NSS_STATUS_NOTFOUND, errno untouched"
check "user not found: nothing on standard output" [ -z "$E2E_OUT" ]

run_check "never-sent name" 2 -- gdm
reports "never-sent name" "mapping: gdm is a name never sent to the daemon" "result: NSS_STATUS_NOTFOUND"
check "never-sent name: daemon not asked" bash -c "! grep -q 'daemon: request' <<<\"\$0\"" "$E2E_ERR"

run_check "group found by name" 0 -- --group engineers
reports "group found by name" \
  "lookup: /etc/group does not define engineers" \
  'daemon: request {"NssGroupByName":"engineers@example.com"}' \
  "daemon: answer NssGroup with the group engineers@example.com (gid 5000, 2 members)"
same_as_getent "group found by name" group engineers

run_check "group found by gid" 0 -- -g 5001
same_as_getent "group found by gid" group 5001

run_check "host group not asked" 2 -- -g users
reports "host group not asked" "lookup: /etc/group defines users: the host's own group, the daemon is not asked"

run_check "initgroups" 0 -- --initgroups alice
reports "initgroups" 'daemon: request {"NssInitgroups":"alice@example.com"}' \
  "daemon: answer NssInitgroups with the gids 5000 5001"
check "initgroups: gids" [ "$E2E_OUT" = "alice                 5000 5001" ]
same_as_getent "initgroups" initgroups alice

# Directory attributes that would drive a terminal or forge a line: standard output holds what
# getent prints (':' and line feeds in gecos as blanks, no line for a home directory with ':'),
# and on a terminal every control character is escaped.
cat >"$E2E_WORK/hostile.json" <<'EOF2'
{"users": [
  {"name": "mallory@example.com", "uid": 2001, "gid": 2001,
   "gecos": "Mal:lory\nroot:x:0:0::/root:/bin/bash\u001b[2J\u0007\rX\u009b",
   "homedir": "/home/mallory", "shell": "/bin/sh\u001b]0;title\u0007"},
  {"name": "trudy@example.com", "uid": 2002, "gid": 2002, "gecos": "Trudy",
   "homedir": "/home/a:b", "shell": "/bin/sh"}],
 "groups": [
  {"name": "crew@example.com", "gid": 6001, "members": ["mallory@example.com", "x\u001b[2J@example.com"]},
  {"name": "odd@example.com", "gid": 6002, "members": ["a,b@example.com"]}],
 "initgroups": {}}
EOF2
standin_start --directory "$E2E_WORK/hostile.json"
for key in mallory trudy "-g crew" "-g odd"; do
  # shellcheck disable=SC2086
  run_check "hostile record: $key" 0 -- $key
  # shellcheck disable=SC2086
  same_as_getent "hostile record: $key" $([ "${key#-g }" = "$key" ] && echo passwd || echo group) ${key#-g }
done
nss "$check_tool" mallory
check "hostile gecos: one line, as getent prints it" [ "$(wc -l <"$E2E_WORK/out")" = 1 ]
nss "$check_tool" trudy
check "home directory with ':': nothing printed, as getent" [ ! -s "$E2E_WORK/out" ]
reports "home directory with ':'" "getent prints no line for it"
# On a terminal (script gives the command a pseudo-terminal as standard output).
for key in mallory "-g crew"; do
  nss script -qec "$check_tool $key 2>/dev/null" /dev/null
  # The terminal turns each line feed into CR LF; the last one's LF is gone with $(...).
  tty_out=${E2E_OUT//$'\r\n'/$'\n'}
  tty_out=${tty_out%$'\r'}
  check "on a terminal: $key found" [ "$E2E_RC" = 0 ]
  check "on a terminal: $key has no control character" \
    bash -c '! LC_ALL=C grep -q "[[:cntrl:]]" <<<"$0" && ! grep -q $'"'"'\xc2\x9b'"'"' <<<"$0"' "$tty_out"
  check "on a terminal: $key shows the escapes" grep -qF '\u{1b}[2J' <<<"$tty_out"
done

# The daemon stopped: the user cached above answers, with the age of its row; others are Unavail.
standin_stop
run_check "daemon down, cached user" 0 -- alice
reports "daemon down, cached user" \
  "log: DEBUG korvanthel_unix_common::client_sync: korvantheld socket not found at /var/run/korvantheld/socket (daemon not running?)" \
  "daemon: cannot connect to /var/run/korvantheld/socket: operating-system error: No such file or directory" \
  "cache: /var/cache/nss-korvanthel/cache.db opened for reading and writing" \
  "rows count for 48 h): fresh" \
  "cache: answers with alice@example.com (uid 1001, gid 1001)" \
  "result: NSS_STATUS_SUCCESS, errno 0"
same_as_getent "daemon down, cached user" passwd alice

run_check "daemon down, user not cached" 1 -- carol
reports "daemon down, user not cached" "cache: no fresh row: Unavail" "result: NSS_STATUS_UNAVAIL, errno untouched"

nss "$cache_tool" put "$cache_db" 172801 dave@example.com 1004 1004 "Dave Bowman" /home/dave /bin/sh
run_check "daemon down, row too old" 1 -- dave
# The clock may tick between writing the row and reading it: its age is 172801 s or a little more.
reports "daemon down, row too old" " s ago (48 h; rows count for 48 h): too old, ignored"
check "daemon down, row too old: its age" grep -qE "cache: a row written 17280[1-5] s ago" <<<"$E2E_ERR"

run_check "daemon down, group" 1 -- -g engineers
reports "daemon down, group" "daemon: cannot connect" "result: NSS_STATUS_UNAVAIL"

# A daemon that never answers: the failure's kind is reported, then the cache answers.
e2e_config <<'EOF2'
[global]
domains = example.com
connection_timeout = 1
EOF2
directory_standin --silent
run_check "daemon silent, cached user" 0 -- alice
reports "daemon silent, cached user" \
  "log: ERROR korvanthel_unix_common::client_sync: Socket timeout waiting for daemon response" \
  "daemon: exchange failed, timed out: socket timeout" \
  "cache: answers with alice@example.com"
# Not cached: programs see "no such user", but the trace exits 1, not 2, for a failing daemon.
run_check "daemon silent, user not cached" 1 -- nosuch
reports "daemon silent, user not cached" "result: NSS_STATUS_NOTFOUND, errno untouched" \
  "result: the daemon gave no well-formed answer"
run_check "status: daemon silent" 1 -- --status
check "status: daemon silent: said" \
  grep -qE "^daemon: no answer, timed out \(socket timeout\) after [23]\.[0-9]{3} s \(time limit 2 s\): /var/run/korvantheld/socket, asked \{\"NssAccountByUid\":0\}$" <<<"$E2E_OUT"
directory_standin --garbage
run_check "daemon answers garbage, user not cached" 1 -- nosuch
run_check "status: daemon answers garbage" 1 -- --status --json
check "status: garbage: malformed" grep -qF '"outcome": "malformed"' <<<"$E2E_OUT"
directory_standin --raw '"Ok"'
run_check "status: an answer to another question" 1 -- --status
check "status: another answer: said" \
  grep -qF "daemon: no answer, malformed: the answer Ok is none to that request" <<<"$E2E_OUT"
directory_standin
run_check "status: answered" 0 -- --status
check "status: answered: said" \
  grep -qE "^daemon: answered NssAccount in [0-9]+\.[0-9]{3} s \(time limit 2 s\): /var/run/korvantheld/socket, asked \{\"NssAccountByUid\":0\}$" <<<"$E2E_OUT"
run_check "status: answered, JSON" 0 -- --status --json
check "status: JSON: answered" grep -qF '"answered": true' <<<"$E2E_OUT"
check "status: JSON: the limit" grep -qF '"time_limit_seconds": 2' <<<"$E2E_OUT"
if e2e_real_root; then
  nss as_nobody "$check_tool" --status
  check "status: as another user: answered" [ "$E2E_RC" = 0 ]
  check "status: as another user: said" grep -qF "asked as uid 65534, not root" <<<"$E2E_OUT"
fi
standin_stop
run_check "status: daemon down" 1 -- --status
check "status: down: said" grep -qF "daemon: no answer, down: no socket (daemon not running?)" <<<"$E2E_OUT"

# A mapping program that fails: its exit status and the module's own log event, then the
# default-domain rule.
directory_standin
mapper=$E2E_WORK/map-fails
printf '#!/bin/sh\necho "cannot map $1" >&2\nexit 3\n' >"$mapper"
chmod 0755 "$mapper"
e2e_config <<EOF2
[global]
domains = example.com
name_mapping_script = $mapper
EOF2
run_check "failing mapping program" 0 -- bob
reports "failing mapping program" \
  "mapping: program $mapper run for bob: exit status 3, printed \"\"" \
  "log: ERROR korvanthel_unix_common::config: Script execution failed with error: ExitStatus(unix_wait_status(768))" \
  "mapping: bob is asked for as bob@example.com (default domain example.com)"
nss getent passwd bob
check "failing mapping program: the module itself stays silent" [ -z "$E2E_ERR" ]
# The answer is shown by the mapping cache, which has no row for it: the full account name.
check "failing mapping program: the answer keeps its account name" \
  grep -q "^bob@example.com:x:1002:" <<<"$E2E_OUT"
chmod 0644 "$mapper"
run_check "configuration check: a mapping program that is not executable" 1 -- --config
check "configuration check: a mapping program that is not executable: said" \
  grep -qF "is not an executable file: each lookup of a name without \"@\" logs the failure and asks for the name at the default domain, but the answer keeps its full account name" <<<"$E2E_OUT"
nss getent passwd bob
check "a mapping program that is not executable: as said" grep -q "^bob@example.com:x:1002:" <<<"$E2E_OUT"

# Masked configuration: an empty main file hides the vendor file; a drop-in linked to /dev/null
# hides its namesake under /usr/lib; the domain is then gone, so alice is asked for unchanged.
mkdir -p /usr/lib/korvanthel/korvanthel.conf.d /etc/korvanthel/korvanthel.conf.d
printf '[global]\ndomains = example.com\n' >/usr/lib/korvanthel/korvanthel.conf
printf '[global]\ndomains = example.com\n' >/usr/lib/korvanthel/korvanthel.conf.d/10-domain.conf
ln -s /dev/null /etc/korvanthel/korvanthel.conf.d/10-domain.conf
e2e_config </dev/null
run_check "masked configuration" 2 -- alice
reports "masked configuration" \
  "config: main file /etc/korvanthel/korvanthel.conf" \
  "config: /etc/korvanthel/korvanthel.conf: masked, not read" \
  "config: drop-in /etc/korvanthel/korvanthel.conf.d/10-domain.conf hides /usr/lib/korvanthel/korvanthel.conf.d/10-domain.conf" \
  "config: /etc/korvanthel/korvanthel.conf.d/10-domain.conf: masked, not read" \
  "settings: socket_path not set, connection_timeout not set, domains not set" \
  "mapping: alice is asked for unchanged: no domain is configured" \
  'daemon: request {"NssAccountByName":"alice"}'
rm -rf /usr/lib/korvanthel/korvanthel.conf /usr/lib/korvanthel/korvanthel.conf.d \
  /etc/korvanthel/korvanthel.conf.d

# A configuration that cannot be read: its message, and Unavail without asking anyone.
printf '[global\n' | e2e_config
run_check "broken configuration" 1 -- alice
reports "broken configuration" \
  "config: failed to read config from /etc/korvanthel/korvanthel.conf - cannot start up: couldn't read /etc/korvanthel/korvanthel.conf: line 1: Found opening bracket for section name but no closing bracket Quitting. (the lookup answers Unavail)" \
  "result: NSS_STATUS_UNAVAIL"

# The configuration check, without asking the daemon: clean with the daemon up; the socket of a
# killed daemon is stale; a file with no [global] section.
e2e_config <<'EOF2'
[global]
domains = example.com
connection_timeout = 5
EOF2
directory_standin
standin_clear_log
run_check "configuration check: clean" 0 -- --config
check "configuration check: clean: the daemon" \
  grep -qxF "daemon: /var/run/korvantheld/socket accepts connections" <<<"$E2E_OUT"
check "configuration check: clean: the domain" \
  grep -qxF "domain: example.com, the default domain (domains at /etc/korvanthel/korvanthel.conf:2)" <<<"$E2E_OUT"
check "configuration check: clean: no findings" grep -qx "no findings" <<<"$E2E_OUT"
check "configuration check: the daemon is not asked" [ ! -s "$E2E_REQUEST_LOG" ]
kill -KILL "$E2E_STANDIN_PID"
wait "$E2E_STANDIN_PID" 2>/dev/null
E2E_STANDIN_PID=
# The daemon's state is no part of the configuration: a warning, and the check passes.
run_check "configuration check: stale socket" 0 -- --config
check "configuration check: stale socket: said" \
  grep -qF "/var/run/korvantheld/socket: warning: the socket refuses connections: a stale socket" <<<"$E2E_OUT"
run_check "lookup through a stale socket" 1 -- nosuch
reports "lookup through a stale socket" \
  "daemon: cannot connect to /var/run/korvantheld/socket: operating-system error: Connection refused (a stale socket: the daemon that made it is not running?)"
run_check "status: stale socket" 1 -- --status
check "status: stale: said" grep -qF "daemon: no answer, stale: the socket refuses connections" <<<"$E2E_OUT"
rm -f "$E2E_SOCKET"
run_check "configuration check: no socket" 0 -- --config
check "configuration check: no socket: said" \
  grep -qF "/var/run/korvantheld/socket: warning: no daemon socket (daemon not running?)" <<<"$E2E_OUT"
# A regular file at the socket path is refused as a stale socket is, and told apart from one.
touch "$E2E_SOCKET"
run_check "lookup through a file at the socket path" 1 -- nosuch
reports "lookup through a file at the socket path" \
  "Connection refused (not a socket: something else stands at the socket path)"
run_check "status: a file at the socket path" 1 -- --status
check "status: not a socket: said" grep -qF "daemon: no answer, not a socket" <<<"$E2E_OUT"
rm -f "$E2E_SOCKET"
printf 'domains = example.com\n' | e2e_config
run_check "configuration check: no [global]" 1 -- --config
check "configuration check: no [global]: said" \
  grep -qF "/etc/korvanthel/korvanthel.conf: warning: no [global] section in any file read" <<<"$E2E_OUT"
check "configuration check: no [global]: the domain default" \
  grep -qF "/etc/korvanthel/korvanthel.conf:1: error: domains stands before any section header" <<<"$E2E_OUT"
check "configuration check: no [global]: findings counted" grep -qx "1 error, 2 warnings" <<<"$E2E_OUT"

# A syntax error at its file and line, as every finding; the drop-ins are checked all the same.
printf '[global\n' | e2e_config
mkdir -p /etc/korvanthel/korvanthel.conf.d
printf '[global]\nconection_timeout = 5\n' >/etc/korvanthel/korvanthel.conf.d/50-x.conf
run_check "configuration check: syntax error" 1 -- --config
check "configuration check: syntax error: at its line" \
  grep -qF "/etc/korvanthel/korvanthel.conf:1: error: Found opening bracket for section name but no closing bracket: every lookup of the module answers Unavail until this is fixed" <<<"$E2E_OUT"
check "configuration check: syntax error: the drop-in checked too" \
  grep -qF "/etc/korvanthel/korvanthel.conf.d/50-x.conf:2: error: unknown key conection_timeout" <<<"$E2E_OUT"
# A candidate main file, tried before it is copied in: the installed file is not read, the
# drop-ins are.
printf '[global]\ndomains = example.com\n' >"$E2E_WORK/candidate.conf"
run_check "configuration check: a candidate" 1 -- --config-file "$E2E_WORK/candidate.conf"
check "configuration check: a candidate: read" grep -qxF "read: $E2E_WORK/candidate.conf" <<<"$E2E_OUT"
check "configuration check: a candidate: the installed file not read" \
  bash -c '! grep -qF "korvanthel.conf:1:" <<<"$0"' "$E2E_OUT"
rm -rf /etc/korvanthel/korvanthel.conf.d
run_check "configuration check: a good candidate" 0 -- --config-file "$E2E_WORK/candidate.conf" --json
check "configuration check: a good candidate: JSON" grep -qF '"errors": 0' <<<"$E2E_OUT"

# A user map other users cannot read: the check says so, and the trace of another user's lookup
# tells it from a map that does not list the name.
e2e_config <<'EOF2'
[global]
domains = example.com
EOF2
printf 'frank : frank.poole@example.com\n' | e2e_user_map
chmod 0600 /etc/korvanthel/user-map
directory_standin
run_check "configuration check: user map for root only" 1 -- --config
check "configuration check: user map for root only: said" \
  grep -qF "/etc/korvanthel/user-map: error: the user map is readable by root but not by other users: other users cannot read it (mode 0600)" <<<"$E2E_OUT"
if e2e_real_root; then
  nss as_nobody "$check_tool" alice
  reports "unreadable user map in the trace" \
    "user map: /etc/korvanthel/user-map cannot be read: Permission denied: no pairs"
else
  skip_case "unreadable user map in the trace" "needs real root to run as another user"
fi
chmod 0644 /etc/korvanthel/user-map
run_check "readable user map in the trace" 0 -- alice
reports "readable user map in the trace" "user map: /etc/korvanthel/user-map does not list alice"
# A line without ":" is skipped by the module; the check says so at its line.
printf 'frank : frank.poole@example.com\nfrankie frankie@example.com\n' | e2e_user_map
run_check "configuration check: a user map line without ':'" 1 -- --config
check "configuration check: a user map line without ':': said" \
  grep -qF "/etc/korvanthel/user-map:2: error: no \":\" between a local name and a directory account: the module skips this line" <<<"$E2E_OUT"
e2e_user_map </dev/null
# A cached directory user with the uid and the name of host accounts: warned, as the host's
# accounts answer first.
nss "$cache_tool" put "$cache_db" 60 nobody@example.com 1 1 "Clash" /home/x /bin/sh
nss "$cache_tool" put "$cache_db" 60 eve@example.com 65534 65534 "Eve" /home/eve /bin/sh
run_check "configuration check: collisions" 0 -- --config
check "configuration check: collisions: the name" \
  grep -qF "$cache_db: warning: the directory user nobody@example.com (uid 1, shown as nobody) has the name of the host's user nobody (uid 65534) in /etc/passwd" <<<"$E2E_OUT"
check "configuration check: collisions: the uid" \
  grep -qF "$cache_db: warning: the directory user eve@example.com (uid 65534, shown as eve) has the uid of the host's user nobody in /etc/passwd" <<<"$E2E_OUT"
nss "$check_tool" --cache-remove nobody@example.com
nss "$check_tool" --cache-remove eve@example.com
run_check "configuration check: usage" 64 -- --config alice

# A configuration file that never ends is a finding, not a crash of the check.
ln -sf /dev/zero /etc/korvanthel/korvanthel.conf
run_check "configuration check: endless file" 1 -- --config
check "configuration check: endless file: said" \
  grep -qF "larger than 16777216 bytes, the most a configuration file may hold" <<<"$E2E_OUT"
rm -f /etc/korvanthel/korvanthel.conf
e2e_config <<'EOF2'
[global]
domains = example.com
EOF2

# A cache the module will not use: the configuration check and the listing say why and what to do,
# and neither waits on a FIFO.
cache_dir=${cache_db%/*}
saved_cache=$E2E_WORK/cache.db.saved
cp -p "$cache_db" "$saved_cache"
rm -f "$cache_db"
mkfifo -m 0644 "$cache_db"
nss timeout 20 "$check_tool" --config
check "configuration check: FIFO at the cache: said" \
  grep -qF "$cache_db: error: $cache_db is a FIFO: no cache is used (remove it, rm $cache_db; a root lookup makes a new cache)" <<<"$E2E_OUT"
run_check "lookup with a FIFO at the cache" 0 -- alice
reports "lookup with a FIFO at the cache" \
  "cache: cannot open $cache_db: $cache_db is a FIFO: no cache is used"
nss timeout 20 "$check_tool" --cache
check "cache list: FIFO at the cache: refused" [ "$E2E_RC" = 1 ]
check "cache list: FIFO at the cache: said" grep -qF "$cache_db is a FIFO" <<<"$E2E_ERR"
rm -f "$cache_db"
: >"$cache_db"
run_check "configuration check: empty cache" 1 -- --config
check "configuration check: empty cache: said" \
  grep -qF "$cache_db is empty (0 bytes): lookups find nothing in it" <<<"$E2E_OUT"
run_check "cache list: empty cache" 1 -- --cache
reports "cache list: empty cache" "korvanthel-check --cache-remove-all run as root replaces it now"
run_check "cache remove all mends an empty cache" 0 -- --cache-remove-all
run_check "cache list: mended" 0 -- --cache
chmod 0777 "$cache_dir"
run_check "configuration check: cache directory open to all" 1 -- --config
check "configuration check: cache directory open to all: said" \
  grep -qF "the cache directory $cache_dir can be written by group or others (mode 0777): no cache is used (chmod 0755 $cache_dir, then remove the files in it, which others may have made)" <<<"$E2E_OUT"
chmod 0755 "$cache_dir"
mv -f "$saved_cache" "$cache_db"

# The cache as the administrator sees it: each row's age and whether it counts; removing one
# user, then all of them; the module's lookups then find nothing cached.
nss "$cache_tool" put "$cache_db" 172801 dave@example.com 1004 1004 "Dave Bowman" /home/dave /bin/sh
nss "$cache_tool" put "$cache_db" 3600 carol@example.com 1003 1003 "Carol" /home/carol /bin/zsh
run_check "cache list" 0 -- --cache
run_check "cache list, JSON" 0 -- --cache --json
check "cache list, JSON: a row" grep -qF '"name": "carol@example.com"' <<<"$E2E_OUT"
check "cache list, JSON: it counts" grep -qF '"counts": true' <<<"$E2E_OUT"
run_check "cache list" 0 -- --cache
check "cache list: a fresh row" grep -qE "^carol@example.com  uid 1003  gid 1003  written 360[0-5] s ago \(1 h\): counts$" <<<"$E2E_OUT"
check "cache list: an old row" grep -qE "^dave@example.com  uid 1004  gid 1004  written 17280[1-5] s ago \(48 h\): too old, ignored$" <<<"$E2E_OUT"
check "cache list: the count" grep -qE "^[0-9]+ cached users, [0-9]+ of them used while the daemon cannot be reached" <<<"$E2E_OUT"
if e2e_real_root; then
  nss as_nobody "$check_tool" --cache-remove carol@example.com
  check "cache remove: root only" [ "$E2E_RC" = 1 ]
  check "cache remove: root only: said" grep -qF "only root can remove cached users" <<<"$E2E_ERR"
  nss as_nobody "$check_tool" --cache
  check "cache list: any user" [ "$E2E_RC" = 0 ]
fi
run_check "cache remove" 0 -- --cache-remove carol@example.com
check "cache remove: said" grep -qxF "removed carol@example.com from $cache_db" <<<"$E2E_OUT"
nss "$cache_tool" rows "$cache_db"
check "cache remove: the row is gone" bash -c '! grep -q "^carol@" <<<"$0"' "$E2E_OUT"
check "cache remove: the others stay" grep -q "^dave@example.com|" <<<"$E2E_OUT"
run_check "cache remove: no such user" 1 -- --cache-remove carol
reports "cache remove: no such user" "no cached user carol (the cache keeps directory account names"
run_check "cache remove all" 0 -- --cache-remove-all
check "cache remove all: said" grep -qE "^removed [0-9]+ cached users from $cache_db$" <<<"$E2E_OUT"
run_check "cache list: empty" 0 -- --cache
check "cache list: empty: the count" grep -qx "0 cached users, 0 of them used while the daemon cannot be reached (rows count for 48 h)" <<<"$E2E_OUT"
standin_stop
run_check "after removing all, nothing answers from the cache" 1 -- alice
reports "after removing all, nothing answers from the cache" "cache: no row for this user"
run_check "cache remove: usage" 64 -- --cache-remove
run_check "cache modes exclude each other" 64 -- --cache --cache-remove-all
run_check "--json with a lookup" 64 -- --json alice
run_check "--status excludes --config" 64 -- --status --config

# A host with neither libunistring.so.5 nor .so.2 (each file the C library would load hidden
# under an empty one): a name that is not ASCII cannot be lower-cased, so the lookup answers
# Unavail and says why; the module's exception stays inside it; ASCII names are still found.
directory_standin
hidden=()
for library in $(realpath -e /usr/lib/*/libunistring.so.[25] /lib*/libunistring.so.[25] \
  /usr/lib*/libunistring.so.[25] 2>/dev/null | sort -u); do
  mount --bind /dev/null "$library" && hidden+=("$library")
done
run_check "without libunistring: a name that is not ASCII" 1 -- $'\xc3\x84rger'
reports "without libunistring: a name that is not ASCII" \
  "unicode: libunistring cannot be loaded (" "libunistring.so.5: " "libunistring.so.2: " \
  "): text that is not ASCII cannot be lower-cased" "result: NSS_STATUS_UNAVAIL"
# Through the C library, by a program of this build: the sanitizer tree's runtime, preloaded into
# getent before the module brings the C++ runtime in, could not follow the module's exception.
# The C library reports the module's Unavail as ENOENT.
expect "without libunistring: getpwnam_r of that name" 0 "4096 error 2" -- \
  "$E2E_TOOLS/korvanthel-e2e-lookup" passwd $'\xc3\x84rger' 4096
run_check "without libunistring: an ASCII name" 0 -- alice
for library in "${hidden[@]}"; do umount "$library"; done
standin_stop

# Usage errors: the usage text and status 64, and no lookup.
for args in "--bogus alice" "" "--group --initgroups alice" "alice bob"; do
  # shellcheck disable=SC2086
  run_check "usage error: '$args'" 64 -- $args
  reports "usage error: '$args'" "Usage:"
  check "usage error: '$args': no lookup" bash -c "! grep -q '^check:' <<<\"\$0\"" "$E2E_ERR"
done
run_check "help" 0 -- --help
check "help on standard output" grep -q "Usage:" <<<"$E2E_OUT"

# Without SQLite (the library found where the C library would find it, hidden under an empty
# file): the module in getent and the check alike answer as without a cache, create nothing, and
# the trace gives the reason.
sqlite_library=$(ldconfig -p | awk '$1 == "libsqlite3.so.0" && /x86-64|AArch64/ { print $NF; exit }')
if [ -z "$sqlite_library" ] || ! mount --bind /dev/null "$(readlink -f "$sqlite_library")"; then
  skip_case "without SQLite" "libsqlite3.so.0 cannot be found or hidden here"
else
  alice='alice:x:1001:1001:Alice Liddell:/home/alice:/bin/bash'
  # The loader names the library by the path it found, which may differ from ldconfig's where
  # /lib is a link to /usr/lib: only the file's name is compared.
  no_sqlite="cache: cannot open $cache_db: SQLite cannot be loaded: "
  no_sqlite_file="/${sqlite_library##*/}: "
  rm -rf /var/cache/nss-korvanthel
  directory_standin
  expect "without SQLite: the daemon answers" 0 "$alice" -- getent passwd alice
  check "without SQLite: no cache directory made" test ! -e /var/cache/nss-korvanthel
  if e2e_real_root; then
    # Without a cache file an unprivileged process has nothing to open: SQLite is not needed.
    nss as_nobody "$check_tool" nosuchuser
    check "without SQLite, unprivileged, no cache file: SQLite not needed" \
      grep -qF "cache: $cache_db does not exist (only a root process creates it)" <<<"$E2E_ERR"
  fi
  run_check "without SQLite: the daemon answers the check" 0 -- alice
  reports "without SQLite: the daemon answers the check" "$no_sqlite" "$no_sqlite_file" \
    "daemon: answer NssAccount with the user alice@example.com"
  # A cache that holds the user, made while the library could be loaded, is not used.
  umount "$(readlink -f "$sqlite_library")"
  nss getent passwd alice
  mount --bind /dev/null "$(readlink -f "$sqlite_library")"
  standin_stop
  expect "without SQLite, daemon down: Unavail though the user is cached" 2 "" -- getent passwd alice
  run_check "without SQLite, daemon down: the check" 1 -- alice
  reports "without SQLite, daemon down: the check" "$no_sqlite" "$no_sqlite_file" \
    "cache: no fresh row: Unavail"
  run_check "without SQLite: cache list" 1 -- --cache
  reports "without SQLite: cache list" "cannot open $cache_db: SQLite cannot be loaded: "
  umount "$(readlink -f "$sqlite_library")"
fi

e2e_finish
