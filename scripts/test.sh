#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# KORVANTHEL_JOBS caps the parallel build and test jobs (default: one per core).
# Builds the release tree (build/release) as the packages are built, and makes from it the Debian
# packages and then the RPM packages (the RPM build reuses its objects), and the source RPM, which
# it rebuilds on its own (every object compiled again); builds the tree with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize). Runs the whole suite in the
# sanitizer tree, and in the release tree the tests of what ships: the end-to-end lookups through
# the C library, the installation of both kinds of package in a private namespace, the real
# browsers, the hardening of the binaries, brelvane's frames and the demo. Any failure, sanitizer
# report, lintian or rpmlint error fails the run.
# Left to other commands, which compile the product again and would make this one too slow on a
# small machine (figures in BENCHMARKS.md): scripts/test-arm64.sh (the arm64 cross build, its
# unit tests optimised under the emulator, its packages) and scripts/check-reproducible.sh (the
# Debian packages built in two trees and compared).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --for test
# Licence lines and formatting, before anything is built.
scripts/check-sources.sh

jobs=${KORVANTHEL_JOBS:-$(nproc)}
# With extension ids of the test extensions, so that the packages hold the system-wide browser
# manifests and the install test sees them and the /etc/opt links.
extension_options=(-DBRELVANE_CHROMIUM_EXTENSION_IDS=dgadefdmhbnmkahcoekgjpmaapnbklpp
  -DBRELVANE_FIREFOX_EXTENSION_IDS=allowed@brelvane.test)
package_options=("${extension_options[@]}" -DKORVANTHEL_BUILD_TESTS=ON -DKORVANTHEL_BUILD_UNIT_TESTS=OFF -DCMAKE_VERBOSE_MAKEFILE=OFF)

echo "== release tree (build/release), built as the packages are; the Debian packages (build/packages)"
KORVANTHEL_PACKAGE_TREE=build/release scripts/package.sh "${package_options[@]}"

echo "== RPM packages (build/rpms) from the release tree's objects"
KORVANTHEL_RPM_TREE=build/release scripts/package-rpm.sh "${package_options[@]}"

echo "== source RPM (build/srpm), rebuilt from itself alone as Fedora's builders do"
scripts/package-rpm.sh --srpm
scripts/package-rpm.sh --rebuild-srpm "${extension_options[@]}"

echo "== sanitizer tree (build/sanitize)"
scripts/build.sh build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVANTHEL_SANITIZE=ON \
  -DKORVANTHEL_WERROR=ON -DKORVANTHEL_BUILD_BENCHMARKS=OFF

echo "== tests (release build)"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

echo "== the demo (scripts/demo.sh) on the release tree, its output in build/demo.log"
scripts/demo.sh >build/demo.log 2>&1 || { cat build/demo.log; echo "The demo failed" >&2; exit 1; }

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
export ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build/sanitize --output-on-failure -j "$jobs" --timeout 300

# Every skip, with its reason, from both trees' test logs: the tests that did not run (a peer
# missing, a namespace refused) and the cases skipped inside the tests that ran.
echo "== skipped"
for tree in build/release build/sanitize; do
  awk -v tree="${tree#build/}" '
    /^[0-9]+\/[0-9]+ Test: / { test = $3; next }
    /^(SKIP|skip): / { print tree ": " test ": " $0; next }
    after_skipped { print tree ": " test ": " $0; after_skipped = 0; next }
    /: Skipped$/ { after_skipped = 1 }
  ' "$tree/Testing/Temporary/LastTest.log" 2>/dev/null || true
done | sort -u | sed 's/^/  /' | grep . || echo "  nothing was skipped"
