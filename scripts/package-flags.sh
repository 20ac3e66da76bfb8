# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by scripts/package.sh and scripts/package-rpm.sh: the compiler and linker flags packages
# are built with here, the same for both kinds, so that one build tree can make both (the RPM
# build then reuses every object of the Debian one).
#   package_flags TREE   sets package_cflags, package_cxxflags, package_ldflags and
#                        package_cmake_options (the build type that goes with them)
package_flags() {
  local tree=$1 cppflags prefix_map
  # The flags Debian builds its own packages with (fortify, stack protector, relro, bindnow).
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  # dpkg-buildflags maps the source directory (the current one) to "."; the build tree, where the
  # compiler runs, gets a fixed name too, so that no path of this build reaches the binaries, not
  # even through their build ids (a hash over the debugging information stripped later).
  prefix_map="-ffile-prefix-map=$tree=build"
  package_cflags="$(dpkg-buildflags --get CFLAGS) $prefix_map $cppflags"
  package_cxxflags="$(dpkg-buildflags --get CXXFLAGS) $prefix_map $cppflags"
  package_ldflags=$(dpkg-buildflags --get LDFLAGS)
  # Build type Release, which the RPM spec names too, with the optimisation of dpkg-buildflags
  # (-O2) as in Debian's own packages: the build type adds only NDEBUG (and the build's own
  # _FORTIFY_SOURCE level, the highest the compiler has).
  package_cmake_options=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG)
}
