# SPDX-License-Identifier: LGPL-2.1-or-later
# The package is "Multi-Arch: same": one copy per architecture may be installed, and all of them
# share nsswitch.conf, the install marker and the caches. Only the first copy to come adds the
# service, and only the last to go takes it and the shared files away, as Debian's own NSS
# packages do.

# True when a copy of the package for another architecture than this script's is installed or
# on its way (any state but not-installed and config-files). dpkg-query reads the database of
# DPKG_ROOT or DPKG_ADMINDIR, which dpkg sets for its scripts; with no database, there is none.
korvanthel_nss_other_instance() {
  korvanthel_nss_self=${DPKG_MAINTSCRIPT_PACKAGE:-libnss-korvanthel}
  korvanthel_nss_arch=${DPKG_MAINTSCRIPT_ARCH:-$(dpkg --print-architecture)}
  dpkg-query -W -f '${db:Status-Abbrev} ${Package}:${Architecture}\n' \
    "$korvanthel_nss_self" 2>/dev/null |
    grep -v -e "^.[nc]" -e " $korvanthel_nss_self:$korvanthel_nss_arch\$" >/dev/null
}
