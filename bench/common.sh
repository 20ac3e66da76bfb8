# SPDX-License-Identifier: LGPL-2.1-or-later
# What the run-*.sh benchmarks share, sourced by each (root set to the source tree). Outside the
# namespace: the build tree to measure and its programs for the end-to-end harness; inside: the
# output's headings and a run that reports a failure and goes on.

# Sets tree to the build tree given (default build/release), as an absolute path.
bench_tree() {
  tree=${1:-$root/build/release}
  case $tree in /*) ;; *) tree=$PWD/$tree ;; esac
}

# Configures tree, when it is new, with the given options. A tree configured already keeps its
# flags: the test command's release tree is built as the packages are, and configuring it with
# others here would have both rebuild it in turn.
bench_configure() {
  [ -f "$tree/CMakeCache.txt" ] && return 0
  cmake -S "$root" -B "$tree" -G Ninja "$@" >/dev/null || exit 1
}

# Builds the module, the stand-in daemon and the given targets in tree, and names the stand-in
# and the harness's tools for the harness; each script names the module it measures.
bench_build() {
  cmake --build "$tree" -j "${KORVANTHEL_JOBS:-$(nproc)}" \
    --target nss_korvanthel korvanthel-standin-daemon "$@" >/dev/null || exit 1
  export E2E_STANDIN=$tree/tests/standin/daemon/korvanthel-standin-daemon
  export E2E_TOOLS=$tree/tests/e2e
  export E2E_SANITIZE=0
}

# The first line of every report, with the tree's build type.
bench_machine() {
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$tree/CMakeCache.txt")
  echo "machine: $(nproc) cores, $(uname -sr), $(ldd --version | head -n1), ${type:-no} build type$*"
}

heading() { printf '\n== %s\n' "$*"; }
run() { nss_env "$@" || echo "(failed: $*)"; }
