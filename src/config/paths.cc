#include "config/paths.h"

namespace korvanthel {

const SystemPaths& SystemPaths::system() {
  // Built on first use, never at load time, and never destroyed: a lookup still running on
  // another thread while the process exits must not read freed strings.
  static const SystemPaths* const paths = new SystemPaths();
  return *paths;
}

SystemPaths SystemPaths::under(const std::string& root) {
  SystemPaths p;
  for (std::string* path : {&p.main_config, &p.vendor_config, &p.runtime_config, &p.cache_config,
                            &p.passwd_file, &p.group_file, &p.nss_cache_db, &p.mapping_cache_db}) {
    *path = root + *path;
  }
  return p;
}

}  // namespace korvanthel
