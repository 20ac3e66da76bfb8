#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages libnss-korvanthel, korvanthel-check and brelvane into build/packages
# (tree build/package, installed under /usr with Debian's hardening flags), then checks them with
# lintian: an error fails the run, warnings are listed.
#   scripts/package.sh [--arch arm64] [CMAKE_OPTION...]   (e.g. -DBRELVANE_CHROMIUM_EXTENSION_IDS=...)
# --arch arm64: cross-built packages for 64-bit Arm, from the same packaging code (tree
# build/package-arm64, into build/packages-arm64).
# KORVANTHEL_PACKAGE_TREE and KORVANTHEL_PACKAGES change the build tree and the output directory.
# The packages are reproducible: the same commit and options give the same bytes, wherever the
# tree is. Their dates are SOURCE_DATE_EPOCH, by default the date of the commit checked out (or,
# outside git, of the latest entry of packaging/changelog).
set -euo pipefail
cd "$(dirname "$0")/.."
# As dpkg-buildpackage does: the modes of the directories in the packages follow the umask.
umask 022
scripts/install-deps.sh --for package

suffix=
cross=()
if [ "${1:-}" = --arch ]; then
  arch=${2:?--arch needs an architecture}
  shift 2
  case $arch in
    arm64) toolchain=cmake/aarch64-linux-gnu.cmake ;;
    *) echo "package.sh: no cross build for $arch (known: arm64)" >&2; exit 64 ;;
  esac
  suffix=-$arch
  # dpkg-buildflags, and dpkg-shlibdeps run by CPack, work for the architecture of this
  # environment (the cross compiler is named so that dpkg-architecture agrees with it).
  gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  eval "$(CC=$gnu_type-gcc dpkg-architecture -a"$arch" -s)"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch")
fi
tree=${KORVANTHEL_PACKAGE_TREE:-build/package$suffix}
out=${KORVANTHEL_PACKAGES:-build/packages$suffix}
mkdir -p "$tree" "$out"
tree=$(cd "$tree" && pwd)
out=$(cd "$out" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH
. scripts/package-flags.sh
package_flags "$tree"
# A fresh cache, so that only the options given now apply (the objects are still reused).
rm -f "$tree/CMakeCache.txt"
# The prefix must be /usr on the first configure for the module to go to the multiarch directory.
cmake -S . -B "$tree" -G Ninja "${package_cmake_options[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVANTHEL_BUILD_TESTS=OFF -DKORVANTHEL_WERROR=ON \
  -DCMAKE_C_FLAGS="$package_cflags" -DCMAKE_CXX_FLAGS="$package_cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$package_ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$package_ldflags" \
  "${cross[@]}" "$@" | { grep '^-- brelvane:' || true; }
cmake --build "$tree" -j "${KORVANTHEL_JOBS:-$(nproc)}"

rm -f "$out"/*.deb
(cd "$tree" && cpack -G DEB -B "$out" >/dev/null)
ls -1 "$out"/*.deb

if command -v lintian >/dev/null; then
  echo "== lintian"
  # Errors fail the build; the warnings left are explained in packaging/lintian-notes.md.
  lintian --fail-on error --tag-display-limit 0 "$out"/*.deb
else
  echo "lintian is not installed: packages not checked" >&2
fi
