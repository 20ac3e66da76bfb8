#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Figures of a fresh process's first lookup through the module (not tests), inside a private mount
# namespace with the stand-in daemon on the fixed socket path and nsswitch.conf naming
# "files korvanthel": (1) dlopen of the module against dlopen of libnss_systemd.so.2; (2) fresh
# processes that drop to nobody and look a directory user up, against the same process finding a
# local user (nobody), in wall time and peak RSS; (3) the same as root, where every lookup stores
# a user new to the cache. With --before, a second module (an older build, say) is measured in
# the same rounds as a case of its own.
# Usage: bench/run-start.sh [--before MODULE] [--rounds N] [BUILD_DIR]   (default build/release)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/common.sh"

if [ -z "${E2E_INSIDE:-}" ]; then
  rounds=300
  before=
  while [ $# -gt 0 ]; do
    case $1 in
      --before) before=$(realpath "${2:?--before needs a module}") && shift 2 || exit 64 ;;
      --rounds) rounds=${2:?--rounds needs a number} && shift 2 ;;
      *) break ;;
    esac
  done
  bench_tree "${1:-}"
  # A tree configured already keeps its flags (the test command's release tree is built as the
  # packages are); a new one gets the packages' flags.
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    (cd "$root" && . scripts/package-flags.sh && package_flags "$tree" &&
      cmake -S "$root" -B "$tree" -G Ninja "${package_cmake_options[@]}" \
        -DCMAKE_C_FLAGS="$package_cflags" -DCMAKE_CXX_FLAGS="$package_cxxflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$package_ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$package_ldflags" \
        -DKORVANTHEL_BUILD_UNIT_TESTS=OFF >/dev/null) || exit 1
  fi
  bench_build korvanthel-bench-start
  export E2E_MODULE=$tree/src/nss/libnss_korvanthel.so.2
  export BENCH=$tree/bench/start/korvanthel-bench-start
  export PROBE=$tree/bench/start/korvanthel-bench-start-probe
  export BEFORE_MODULE=$before ROUNDS=$rounds
  bench_machine ", load $(cut -d' ' -f1-3 /proc/loadavg)"
fi
source "$root/tests/e2e/harness.sh"
e2e_enter "$@"
# Copies that the unprivileged runs can start and load from anywhere.
cp "$PROBE" "$E2E_WORK/"
PROBE=$E2E_WORK/${PROBE##*/}
module=$E2E_LIBDIR/libnss_korvanthel.so.2
before_dir=
if [ -n "$BEFORE_MODULE" ]; then
  before_dir=$E2E_SCRATCH/lib-before
  mkdir -p "$before_dir"
  cp "$BEFORE_MODULE" "$before_dir/libnss_korvanthel.so.2"
fi
systemd_module=$(ldconfig -p | awk '$1 == "libnss_systemd.so.2" && /x86-64|AArch64/ { print $NF; exit }')

e2e_nsswitch "files korvanthel"
standin_start --synthetic-users 100000


heading "(1) dlopen of the module against glibc's neighbour libnss_systemd.so.2"
dlopen_cases=()
[ -z "$systemd_module" ] || dlopen_cases+=("libnss_systemd.so.2=$systemd_module")
dlopen_cases+=("this module=$module")
[ -z "$before_dir" ] || dlopen_cases+=("the module before=$before_dir/libnss_korvanthel.so.2")
"$BENCH" dlopen "$ROUNDS" "$PROBE" "${dlopen_cases[@]}"

# lookup_cases UID NAME: the local user first, then a directory user through each module, then
# the same with the module loaded before the call (what is left is the lookup itself).
lookup_cases() {
  local uid=$1
  cases=(-- "local user (files module)" "$E2E_LIBDIR" "$uid" nobody
    -- "directory user, this module" "$E2E_LIBDIR" "$uid" "user#")
  [ -z "$before_dir" ] || cases+=(-- "directory user, the module before" "$before_dir" "$uid" "user#")
  cases+=(-- "(this module loaded first)" "$E2E_LIBDIR" "$uid" "user#" "$module")
  [ -z "$before_dir" ] ||
    cases+=(-- "(the module before, loaded first)" "$before_dir" "$uid" "user#" "$before_dir/libnss_korvanthel.so.2")
}

if e2e_real_root; then
  heading "(2) a fresh unprivileged process (nobody) finding a directory user against a local one"
  lookup_cases 65534
  "$BENCH" lookup "$ROUNDS" "$PROBE" "${cases[@]}"
fi

heading "(3) the same as root: every directory lookup stores a user new to the cache (on tmpfs)"
lookup_cases 0
"$BENCH" lookup "$ROUNDS" "$PROBE" "${cases[@]}"
standin_stop
