#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The arm64 target on an x86-64 Debian machine. Cross-builds the tree with Debian's cross
# toolchain (build/arm64) and runs its tests through qemu's user mode, called explicitly (no
# binfmt handler): the unit tests, the end-to-end lookups of the arm64 C library loading the arm64
# module, and brelvane's frames against the stand-in broker. Then builds the arm64 Debian packages
# (build/packages-arm64) from the same packaging code, checks them with lintian and installs them
# with dpkg in a private namespace, where the arm64 C library finds the installed module; and the
# same for the aarch64 RPM packages (build/rpms-arm64), checked with rpmlint and installed with
# rpm --ignorearch.
#   scripts/test-arm64.sh           all of it
#   scripts/test-arm64.sh --tests   the build and its tests only
# KORVANTHEL_JOBS caps the parallel build and test jobs (default: one per core).
#
# Under the emulator: the programs a test starts run through it as well. The end-to-end lookups
# there are the arm64 C library's own getpwnam_r, getgrgid_r, getgrouplist and getpwent
# (tests/e2e/calls.sh) with the arm64 module in /usr/lib/aarch64-linux-gnu, and the threads,
# long-group-list and fork-while-caching scripts, whose lookups go through the build's own
# programs too. The emulator runs with the interpreter prefix "/" (-L /, QEMU_LD_PREFIX=/; see
# cmake/aarch64-linux-gnu.cmake): under any other, such as the default of Debian's qemu, it looks
# each absolute path of a system call up under that prefix holding a lock of its own, which a fork
# does not reset, so a child forked while another thread was in such a call hangs in the emulator
# at its own first path (korvanthel-e2e-faults fork-while-opening shows it without the module).
# What stays with the native tree: the end-to-end scripts that drive the host's getent, id and
# groups (an x86-64 C library cannot load an arm64 module) and korvanthel-check's script for the
# same reason, and the browser tests (a browser starts brelvane by its manifest's path, which for
# an arm64 program needs a binfmt handler). Two tests of a mapping program that cannot start are
# skipped: qemu's user mode makes posix_spawn's child a copy of the process, so the failed exec
# shows as an exit status of 127 rather than as posix_spawn's error.
set -euo pipefail
cd "$(dirname "$0")/.."
tests_only=
case ${1:-} in
  --tests) tests_only=yes ;;
  "") ;;
  *) echo "usage: scripts/test-arm64.sh [--tests]" >&2; exit 64 ;;
esac
scripts/install-deps.sh --for arm64

jobs=${KORVANTHEL_JOBS:-$(nproc)}
echo "== arm64 build (build/arm64)"
# Optimised as the packages are (-O2), without debugging information, which costs a third of the
# compile time and serves nobody under the emulator; nor benchmarks, whose figures would be the
# emulator's.
scripts/build.sh build/arm64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKORVANTHEL_WERROR=ON -DKORVANTHEL_BUILD_BENCHMARKS=OFF

if [ -z "$tests_only" ]; then
  echo "== arm64 Debian packages (build/packages-arm64)"
  # The same extension ids as the amd64 packages of scripts/test.sh.
  package_options=(-DBRELVANE_CHROMIUM_EXTENSION_IDS=dgadefdmhbnmkahcoekgjpmaapnbklpp
    -DBRELVANE_FIREFOX_EXTENSION_IDS=allowed@brelvane.test)
  scripts/package.sh --arch arm64 "${package_options[@]}"
  echo "== aarch64 RPM packages (build/rpms-arm64) from the objects of the Debian ones"
  KORVANTHEL_RPM_TREE=build/package-arm64 scripts/package-rpm.sh --arch arm64 "${package_options[@]}"
fi

echo "== tests (arm64 build, under qemu-aarch64-static)"
exclude=()
# Without the packages, their installation tests have nothing to install.
[ -z "$tests_only" ] || exclude=(-E '^packaging_install(_rpm)?$')
ctest --test-dir build/arm64 --output-on-failure -j "$jobs" --timeout 300 "${exclude[@]}"
