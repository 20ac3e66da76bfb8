// SPDX-License-Identifier: LGPL-2.1-or-later
// The fixed file system paths of the NSS module. Lookups take them as a parameter so that tests
// can lay them out in a temporary directory; the exported entry points always use system().
#pragma once

#include <string>

namespace korvanthel {

struct SystemPaths {
  std::string main_config = "/etc/korvanthel/korvanthel.conf";
  std::string vendor_config = "/usr/lib/korvanthel/korvanthel.conf";
  std::string runtime_config = "/run/korvanthel/korvanthel.conf";
  std::string cache_config = "/var/cache/korvantheld/korvanthel.conf";
  std::string mask_target = "/dev/null";
  std::string passwd_file = "/etc/passwd";
  std::string group_file = "/etc/group";
  std::string nss_cache_db = "/var/cache/nss-korvanthel/cache.db";
  std::string mapping_cache_db = "/var/cache/nss-korvanthel/mapping.cache.db";

  static const SystemPaths& system();

  // Every path above rebased under root (which has no trailing slash); mask_target is kept.
  static SystemPaths under(const std::string& root);
};

}  // namespace korvanthel
