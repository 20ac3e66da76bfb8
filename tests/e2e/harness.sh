# SPDX-License-Identifier: LGPL-2.1-or-later
# End-to-end harness, sourced by the tests in this directory, by scripts/demo.sh and by
# bench/run-nss.sh. It re-runs the calling script inside a private mount namespace, lays out the
# module's fixed paths there (an overlay over /etc, fresh tmpfs over /run and /var/cache), points
# glibc at the built module and drives the stand-in daemon at the default socket path.
#
# Inputs (environment; CTest sets them):
#   E2E_MODULE      the built libnss_korvanthel.so.2
#   E2E_STANDIN     the stand-in daemon program
#   E2E_TOOLS       directory of the helper programs built from this directory
#   E2E_SANITIZE    1 when the module is built with ASan+UBSan
#   E2E_FORTIFIED   1 when the build fortifies its C library calls (optimised, no sanitizers)
#   E2E_ASAN_RUNTIME  the ASan runtime to preload into uninstrumented system programs
#   E2E_EMULATOR    in a cross build, the emulator that runs the build's programs (empty: native)
#   E2E_LIBRARY_ARCHITECTURE  the multiarch name of the module's machine (x86_64-linux-gnu, ...)
#   KORVANTHEL_TEST_INSTALLED  set: the module a package installed in the C library's directory
#                   is the one tested, loaded from there (scripts/test-debian13.sh)
#
# Usage in a script:
#   source "$(dirname "$0")/harness.sh"
#   e2e_enter "$@"            # from here on we run inside the namespace, layout done
#   expect "name" 0 "expected stdout" -- getent passwd alice
#   e2e_finish

E2E_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The emulator's interpreter prefix "/", as cmake/aarch64-linux-gnu.cmake gives it: under another
# one qemu's own path lookup, whose lock a fork does not reset, can hang a forked child.
[ -z "${E2E_EMULATOR:-}" ] || export QEMU_LD_PREFIX=/
E2E_SOCKET=/var/run/korvantheld/socket
E2E_FAILURES=0
E2E_STANDIN_PID=

e2e_say() { printf '%s\n' "$*" >&2; }

# Which unshare invocation gives us a private mount namespace here, or nothing.
e2e_namespace_command() {
  local -a candidates=()
  if [ "$(id -u)" -eq 0 ]; then
    candidates+=("unshare --mount --propagation private")
  fi
  candidates+=("unshare --map-root-user --mount --propagation private")
  local candidate
  for candidate in "${candidates[@]}"; do
    if $candidate true 2>/dev/null; then
      printf '%s\n' "$candidate"
      return 0
    fi
  done
  return 1
}

# Re-runs the calling script inside the namespace (the outer process waits and cleans up), or, when
# already inside, lays out the paths. Exits 77 when no namespace can be made at all.
e2e_enter() {
  if [ -n "${E2E_INSIDE:-}" ]; then
    e2e_layout
    return 0
  fi
  local command
  if ! command=$(e2e_namespace_command); then
    e2e_say "SKIP: no private mount namespace can be made here (as root it needs CAP_SYS_ADMIN;"
    e2e_say "      as a user, unprivileged user namespaces:"
    e2e_say "      sysctl kernel.unprivileged_userns_clone=1)"
    exit 77
  fi
  local mode=root
  case $command in *map-root-user*) mode=userns ;; esac
  local scratch rc=0
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvanthel-e2e.XXXXXX")
  E2E_INSIDE=$mode E2E_SCRATCH=$scratch $command bash "$0" "$@" || rc=$?
  rmdir "$scratch" 2>/dev/null || true
  exit "$rc"
}

# Replaces a file whole. Removing first keeps this working in an overlay whose lower files belong
# to an unmapped owner (user namespace), where writing them in place is refused.
e2e_write() {
  local path=$1
  mkdir -p "$(dirname "$path")"
  rm -f "$path"
  cat >"$path"
}

# Every mount of the layout must succeed: anything written afterwards would otherwise land in the
# host's own /etc, /run or /var/cache.
e2e_mount() {
  if ! mount "$@"; then
    e2e_say "cannot lay out the private paths: mount $* failed"
    exit 1
  fi
}

e2e_mount_etc() {
  mkdir -p "$E2E_SCRATCH/etc-upper" "$E2E_SCRATCH/etc-work"
  if mount -t overlay overlay \
      -o "lowerdir=/etc,upperdir=$E2E_SCRATCH/etc-upper,workdir=$E2E_SCRATCH/etc-work" /etc \
      2>/dev/null; then
    E2E_ETC_KIND=overlay
    return 0
  fi
  # No overlayfs here: a copy of /etc on tmpfs, bound over it. Unreadable files stay behind.
  mkdir -p "$E2E_SCRATCH/etc-copy"
  cp -a /etc/. "$E2E_SCRATCH/etc-copy/" 2>/dev/null || true
  e2e_mount --bind "$E2E_SCRATCH/etc-copy" /etc
  E2E_ETC_KIND=copy
}

e2e_layout() {
  set -u
  E2E_MODE=$E2E_INSIDE
  e2e_mount -t tmpfs -o mode=0755 e2e-scratch "$E2E_SCRATCH"
  e2e_mount_etc
  # Fresh /run (and so /var/run): no nscd socket from the host, nothing of the host's daemons.
  e2e_mount -t tmpfs -o mode=0755 e2e-run /run
  [ "$(readlink -f /var/run)" = /run ] || e2e_mount -t tmpfs -o mode=0755 e2e-var-run /var/run
  e2e_mount -t tmpfs -o mode=0755 e2e-cache /var/cache
  # Whatever the host has of this system's own configuration stays out of the tests.
  [ ! -d /usr/lib/korvanthel ] || e2e_mount -t tmpfs -o mode=0755 e2e-vendor /usr/lib/korvanthel
  local path
  for path in /etc /run /var/cache; do
    mountpoint -q "$path" || { e2e_say "$path is not private: stopping"; exit 1; }
  done
  rm -rf /etc/korvanthel
  e2e_host_accounts
  mkdir -p "$E2E_SCRATCH/lib" "$E2E_SCRATCH/work"
  chmod 0755 "$E2E_SCRATCH/work"
  if [ -n "${KORVANTHEL_TEST_INSTALLED:-}" ]; then
    E2E_LIBDIR=/usr/lib/${E2E_LIBRARY_ARCHITECTURE:?}
    [ -f "$E2E_LIBDIR/libnss_korvanthel.so.2" ] ||
      { e2e_say "no installed module in $E2E_LIBDIR: install the package first"; exit 1; }
  else
    # A copy, not a link: unprivileged test users must load it even from a build tree they cannot
    # enter (a checkout in a private directory).
    cp "$E2E_MODULE" "$E2E_SCRATCH/lib/libnss_korvanthel.so.2"
    E2E_LIBDIR=$E2E_SCRATCH/lib
  fi
  E2E_WORK=$E2E_SCRATCH/work
  E2E_REQUEST_LOG=$E2E_WORK/requests.log
  e2e_nsswitch "files korvanthel"
  e2e_config <<'EOF'
[global]
domains = example.com
connection_timeout = 5
EOF
  e2e_user_map </dev/null
  trap e2e_cleanup EXIT
}

# The host's own accounts stay out: a host user or group with one of the directory's ids or names
# (a real user 1001, say) would be answered by the files module before the module is asked.
e2e_host_accounts() {
  e2e_write /etc/passwd <<'EOF'
root:x:0:0:root:/root:/bin/bash
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
EOF
  e2e_write /etc/group <<'EOF'
root:x:0:
users:x:100:
nogroup:x:65534:
EOF
  e2e_write /etc/shadow <<'EOF'
root:*:19000:0:99999:7:::
nobody:*:19000:0:99999:7:::
EOF
  chmod 0640 /etc/shadow
}

e2e_cleanup() {
  standin_stop
}

# nsswitch.conf naming the given services for the four databases the module serves.
e2e_nsswitch() {
  local services=$1
  e2e_write /etc/nsswitch.conf <<EOF
passwd:     $services
group:      $services
shadow:     $services
initgroups: $services
hosts:      files
EOF
}

# The module where an installed package puts it, the C library's own directory for its machine
# (an overlay, so the host's directory stays as it is), instead of LD_LIBRARY_PATH. Returns 1,
# leaving LD_LIBRARY_PATH in use, where no overlay can be mounted.
e2e_module_in_library_directory() {
  local dir=/usr/lib/${E2E_LIBRARY_ARCHITECTURE:?}
  # The installed module is there already.
  if [ -n "${KORVANTHEL_TEST_INSTALLED:-}" ]; then
    E2E_LIBDIR=
    return 0
  fi
  [ -d "$dir" ] || return 1
  mkdir -p "$E2E_SCRATCH/libdir-upper" "$E2E_SCRATCH/libdir-work"
  mount -t overlay overlay \
    -o "lowerdir=$dir,upperdir=$E2E_SCRATCH/libdir-upper,workdir=$E2E_SCRATCH/libdir-work" "$dir" \
    2>/dev/null || return 1
  rm -f "$dir/libnss_korvanthel.so.2"
  cp "$E2E_MODULE" "$dir/libnss_korvanthel.so.2"
  E2E_LIBDIR=
}

e2e_config() { e2e_write /etc/korvanthel/korvanthel.conf; }
e2e_user_map() { e2e_write /etc/korvanthel/user-map; }

# Runs a command with glibc loading the built module. In the sanitizer tree the ASan runtime is
# preloaded (system programs are not instrumented) and their own leaks are not reported.
# Output goes to E2E_OUT / E2E_ERR, the exit status to E2E_RC. A sanitizer report fails the test.
E2E_OUT=
E2E_ERR=
E2E_RC=0
E2E_SANITIZER_REPORT='ERROR: (Address|Leak)Sanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer'
nss_env() {
  local -a env=(env "LD_LIBRARY_PATH=$E2E_LIBDIR")
  local -a user=()
  if [ "$1" = as_nobody ]; then
    # setpriv first: it looks the ids up itself, and must not do so as root through the module
    # (an installed one too): by names the files module answers, since a number it first looks
    # up as a name. Where the module alone answers (the benchmarks), no name could be found:
    # numbers there, which the module is asked for as names and does not know.
    if grep -Eq '^passwd:.*\<files\>' /etc/nsswitch.conf &&
      grep -Eq '^group:.*\<files\>' /etc/nsswitch.conf; then
      user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    else
      user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    shift
  fi
  # The build's own programs of a cross build run through the emulator, named explicitly.
  local -a emulator=()
  # (The demo sources this harness without a tools directory.)
  if [ -n "${E2E_TOOLS:-}" ] && [ -n "${E2E_EMULATOR:-}" ]; then
    case $1 in "$E2E_TOOLS"/*) emulator=("$E2E_EMULATOR") ;; esac
  fi
  if [ "${E2E_SANITIZE:-0}" = 1 ]; then
    # Leaks count only in our own instrumented lookup programs: there they are the module's.
    local leaks=0
    case ${1##*/} in korvanthel-e2e-lookup | korvanthel-e2e-threads | korvanthel-check) leaks=1 ;; esac
    env+=("LD_PRELOAD=$E2E_ASAN_RUNTIME"
      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=$leaks:halt_on_error=1")
  fi
  "${user[@]}" "${env[@]}" "${emulator[@]}" "$@"
}

nss() {
  local out=$E2E_WORK/out err=$E2E_WORK/err
  E2E_RC=0
  nss_env "$@" >"$out" 2>"$err" || E2E_RC=$?
  E2E_OUT=$(cat "$out")
  E2E_ERR=$(cat "$err")
  if grep -qE "$E2E_SANITIZER_REPORT" "$err"; then
    e2e_fail "sanitizer report from: $*" "$E2E_ERR"
  fi
}

# A command given to nss/expect may start with as_nobody: it then runs as an unprivileged user
# (only possible as real root).
e2e_real_root() { [ "$E2E_MODE" = root ]; }

e2e_fail() {
  E2E_FAILURES=$((E2E_FAILURES + 1))
  printf 'FAIL: %s\n' "$1" >&2
  [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /' >&2
}

# expect NAME RC STDOUT -- COMMAND...: one case of a table. STDOUT "*" accepts any output.
expect() {
  local name=$1 want_rc=$2 want_out=$3
  shift 3
  [ "$1" = -- ] && shift
  nss "$@"
  if [ "$E2E_RC" != "$want_rc" ]; then
    e2e_fail "$name: exit status $E2E_RC, wanted $want_rc ($*)" "stdout: $E2E_OUT
stderr: $E2E_ERR"
  elif [ "$want_out" != "*" ] && [ "$E2E_OUT" != "$want_out" ]; then
    e2e_fail "$name: unexpected output ($*)" "got:
$E2E_OUT
wanted:
$want_out"
  else
    printf 'ok: %s\n' "$name"
  fi
}

# check NAME CONDITION...: a plain assertion on the test's own state.
check() {
  local name=$1
  shift
  if "$@"; then printf 'ok: %s\n' "$name"; else e2e_fail "$name ($*)"; fi
}

skip_case() { printf 'skip: %s (%s)\n' "$1" "$2"; }

# The stand-in daemon at the default socket path; arguments are its switches (--directory FILE,
# --synthetic-users N, misbehaviour). Returns once it listens, or fails after
# E2E_STANDIN_START_TRIES waits of 10 ms (default 1000; a large directory takes longer to load).
standin_start() {
  standin_stop
  mkdir -p "$(dirname "$E2E_SOCKET")"
  : >"$E2E_REQUEST_LOG"
  local ready=$E2E_WORK/standin.pid
  rm -f "$ready"
  ${E2E_EMULATOR:+"$E2E_EMULATOR"} "$E2E_STANDIN" --socket "$E2E_SOCKET" --request-log "$E2E_REQUEST_LOG" --pid-file "$ready" "$@" \
    >"$E2E_WORK/standin.out" 2>"$E2E_WORK/standin.err" &
  E2E_STANDIN_PID=$!
  local tries=0
  until [ -s "$ready" ] && [ -S "$E2E_SOCKET" ]; do
    if ! kill -0 "$E2E_STANDIN_PID" 2>/dev/null || [ $tries -ge "${E2E_STANDIN_START_TRIES:-1000}" ]; then
      e2e_say "the stand-in daemon did not start:"
      cat "$E2E_WORK/standin.err" >&2
      E2E_STANDIN_PID=
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.01
  done
  # Unprivileged clients must be able to connect.
  chmod 0666 "$E2E_SOCKET"
}

standin_stop() {
  [ -n "${E2E_STANDIN_PID:-}" ] || return 0
  kill -TERM "$E2E_STANDIN_PID" 2>/dev/null || true
  wait "$E2E_STANDIN_PID" 2>/dev/null || true
  E2E_STANDIN_PID=
  rm -f "$E2E_SOCKET"
  if grep -qE "$E2E_SANITIZER_REPORT" "$E2E_WORK/standin.err"; then
    e2e_fail "sanitizer report from the stand-in daemon" "$(cat "$E2E_WORK/standin.err")"
  fi
}

# The stand-in logs each request as {"connection":N,"request":"<raw text as a JSON string>"}.
# These take the raw request text, e.g. '{"NssAccountByName":"alice@example.com"}'.
e2e_logged_form() { printf '"request":"%s"}' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"; }
standin_clear_log() { : >"$E2E_REQUEST_LOG"; }
standin_was_asked() { grep -qF -- "$(e2e_logged_form "$1")" "$E2E_REQUEST_LOG"; }
standin_not_asked() { ! standin_was_asked "$1"; }
standin_silent() { [ ! -s "$E2E_REQUEST_LOG" ]; }

# expect_asked [PREFIX...] <TABLE: one case of expect per row "name|exit status|output|request|
# command" (PREFIX... goes before the command), each followed by a check of the request the daemon
# must have seen ("-": none at all).
expect_asked() {
  local name rc out request command
  while IFS='|' read -r name rc out request command; do
    [ -n "$name" ] || continue
    standin_clear_log
    # shellcheck disable=SC2086
    expect "$name" "$rc" "$out" -- "$@" $command
    case $request in
      -) check "$name: daemon not asked" standin_silent ;;
      *) check "$name: asked $request" standin_was_asked "$request" ;;
    esac
  done
}
# The connection numbers that carried a request, one per line.
standin_connections_of() {
  grep -F -- "$(e2e_logged_form "$1")" "$E2E_REQUEST_LOG" | sed 's/^{"connection":\([0-9]*\),.*/\1/'
}
standin_request_count() { wc -l <"$E2E_REQUEST_LOG"; }

e2e_finish() {
  standin_stop
  if [ "$E2E_FAILURES" -ne 0 ]; then
    printf '%d failure(s)\n' "$E2E_FAILURES" >&2
    exit 1
  fi
  printf 'all passed\n'
  exit 0
}
