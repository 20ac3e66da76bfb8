#!/usr/bin/env bash
# Builds the Debian packages libnss-korvanthel and brelvane into build/packages (tree
# build/package, installed under /usr with Debian's hardening flags), then checks them with
# lintian: an error fails the run, warnings are listed.
#   scripts/package.sh [--arch arm64] [CMAKE_OPTION...]   (e.g. -DBRELVANE_CHROMIUM_EXTENSION_IDS=...)
# --arch arm64: cross-built packages for 64-bit Arm (tree build/package-arm64, into
# build/packages-arm64), from the same packaging code.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

tree=build/package
out=build/packages
cross=()
if [ "${1:-}" = --arch ]; then
  arch=${2:?--arch needs an architecture}
  shift 2
  case $arch in
    arm64) toolchain=cmake/aarch64-linux-gnu.cmake ;;
    *) echo "package.sh: no cross build for $arch (known: arm64)" >&2; exit 64 ;;
  esac
  tree=build/package-$arch
  out=build/packages-$arch
  # dpkg-buildflags, and dpkg-shlibdeps run by CPack, work for the architecture of this
  # environment (the cross compiler is named so that dpkg-architecture agrees with it).
  gnu_type=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  eval "$(CC=$gnu_type-gcc dpkg-architecture -a"$arch" -s)"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE="$arch")
fi
# The flags Debian builds its own packages with (fortify, stack protector, relro, bindnow).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS) -DNDEBUG"
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# A fresh cache, so that only the options given now apply (the objects are still reused).
rm -f "$tree/CMakeCache.txt"
# The prefix must be /usr on the first configure for the module to go to the multiarch directory.
# Build type None: the optimisation is dpkg-buildflags' (-O2), as in Debian's own packages.
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVANTHEL_BUILD_TESTS=OFF -DKORVANTHEL_WERROR=ON \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" "${cross[@]}" "$@" \
  >/dev/null
cmake --build "$tree" -j "${KORVANTHEL_JOBS:-$(nproc)}"

rm -f "$out"/*.deb
(cd "$tree" && cpack -G DEB -B "$PWD/../${out#build/}" >/dev/null)
ls -1 "$out"/*.deb

if command -v lintian >/dev/null; then
  echo "== lintian"
  # Errors fail the build; the warnings left are explained in packaging/lintian-notes.md.
  lintian --fail-on error --tag-display-limit 0 "$out"/*.deb
else
  echo "lintian is not installed: packages not checked" >&2
fi
