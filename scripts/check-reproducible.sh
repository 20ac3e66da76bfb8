#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages built twice from the same commit, in two trees whose paths differ
# (build/package, then build/package-again), must come out the same byte for byte; neither may
# name the directory it was built in. It compiles the product twice, which the test command
# (scripts/test.sh) leaves to this command to stay quick; figures in BENCHMARKS.md.
#   scripts/check-reproducible.sh [CMAKE_OPTION...]   (default: the test command's extension ids)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- -DBRELVANE_CHROMIUM_EXTENSION_IDS=dgadefdmhbnmkahcoekgjpmaapnbklpp \
    -DBRELVANE_FIREFOX_EXTENSION_IDS=allowed@brelvane.test
fi
echo "== Debian packages (tree build/package, into build/packages-first)"
KORVANTHEL_PACKAGES=build/packages-first scripts/package.sh "$@"
echo "== the same packages built again in another tree, compared byte for byte"
tests/packaging/reproducible.sh build/packages-first "$@"
