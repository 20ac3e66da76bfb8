#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The demo: installs missing packages, builds the release tree, then shows the NSS module
# answering through the real C library (getent, id, groups) against the stand-in daemon, with the
# daemon up and then stopped (answers from the cache), korvanthel-check tracing one lookup, and
# finally brelvane (scripts/demo-sso.sh).
# Everything of the module runs in a private mount namespace: the host's /etc, /var and /run are
# not touched. As a normal user the namespace comes from an unprivileged user namespace.
# Usage: scripts/demo.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${1:-$root/build/release}
case $tree in /*) ;; *) tree=$PWD/$tree ;; esac
source "$root/tests/e2e/harness.sh"

heading() { printf '\n== %s\n' "$*"; }
note() { printf '   (%s)\n' "$*"; }
# Shows a command and its real output through the module.
show() {
  printf '$ %s\n' "$*"
  local status=0
  nss_env "$@" || status=$?
  [ "$status" -eq 0 ] || note "exit status $status: no answer"
}

# Shows what korvanthel-check tells an administrator about one lookup, both of its streams.
trace() {
  printf '$ %s\n' "$*"
  shift
  local status=0
  nss_env "$KORVANTHEL_CHECK" "$@" 2>&1 | sed 's/^/  /' || status=$?
  [ "$status" -eq 0 ] || note "exit status $status"
}

namespace_demo() {
  e2e_user_map <<'EOF'
localfrank : frank@example.com
EOF
  heading "Set-up inside a private mount namespace (mode: $E2E_MODE, /etc: $E2E_ETC_KIND)"
  printf '$ grep korvanthel /etc/nsswitch.conf\n'
  grep korvanthel /etc/nsswitch.conf
  printf '$ cat /etc/korvanthel/korvanthel.conf\n'
  cat /etc/korvanthel/korvanthel.conf
  printf '$ cat /etc/korvanthel/user-map\n'
  cat /etc/korvanthel/user-map
  standin_start --directory "$root/tests/e2e/data/directory.json"
  note "stand-in daemon listening at $E2E_SOCKET, directory tests/e2e/data/directory.json"

  heading "Users: short names get the default domain, answers show the local name"
  show getent passwd alice
  show getent passwd alice@example.com
  show getent passwd 1002
  show getent passwd localfrank
  note "localfrank is the user map's name for frank@example.com"
  show id alice
  show getent shadow alice

  heading "Groups and supplementary groups"
  show getent group engineers
  show getent group 5001
  show groups bob
  note "found by group membership: the daemon's list for bob held only his primary group"

  heading "Everything the directory lists (module only)"
  show getent -s korvanthel passwd
  show getent -s korvanthel group

  heading "What the daemon was asked"
  sed 's/^/  /' "$E2E_REQUEST_LOG"

  heading "One lookup step by step: korvanthel-check (trace on standard error, record on output)"
  trace korvanthel-check localfrank

  standin_stop
  heading "The daemon stopped: users from the cache, groups unavailable"
  printf '$ ls -l /var/cache/nss-korvanthel\n'
  ls -l /var/cache/nss-korvanthel
  show getent passwd alice
  show id -un 1001
  show getent group engineers
  note "groups are never cached"
  trace korvanthel-check alice
}

if [ -n "${E2E_INSIDE:-}" ]; then
  e2e_enter
  namespace_demo
  exit 0
fi

cd "$root"
scripts/install-deps.sh --for demo
heading "Building the release tree (${tree#"$root"/})"
# A tree configured already (the test command's, built as the packages are) keeps its settings.
if [ -f "$tree/CMakeCache.txt" ]; then
  cmake --build "$tree" -j "${KORVANTHEL_JOBS:-$(nproc)}"
else
  scripts/build.sh "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi

if ! e2e_namespace_command >/dev/null; then
  echo "The demo needs a private mount namespace, and none can be made here." >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "As a normal user that takes unprivileged user namespaces, which this kernel refuses." >&2
    echo "Run the demo as root, or allow them (sysctl kernel.unprivileged_userns_clone=1)." >&2
  else
    echo "As root that takes CAP_SYS_ADMIN (a container needs --cap-add SYS_ADMIN)." >&2
  fi
  exit 1
fi

export E2E_MODULE=$tree/src/nss/libnss_korvanthel.so.2
export E2E_STANDIN=$tree/tests/standin/daemon/korvanthel-standin-daemon
export E2E_SANITIZE=0
export KORVANTHEL_CHECK=$tree/src/check/korvanthel-check
(e2e_enter)

if [ -x scripts/demo-sso.sh ]; then
  heading "brelvane, the browser single sign-on host (scripts/demo-sso.sh)"
  scripts/demo-sso.sh "$tree"
fi
