// map_directory_to_local for lookups that map many names (lists, group members): the same
// results, but the settings are read once and the mapping cache is opened at most once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_db.h"
#include "config/config.h"
#include "config/paths.h"

namespace korvanthel {

// Borrows config and paths, which must outlive it. One thread only.
class LocalNameMapper {
 public:
  LocalNameMapper(const Config& config, const SystemPaths& paths) : config_(config), paths_(paths) {}

  std::string map(std::string_view directory_name);

 private:
  // Deferred to the first name with exactly one at sign, the only names that need settings.
  void load_settings();

  const Config& config_;
  const SystemPaths& paths_;
  bool loaded_ = false;
  bool script_configured_ = false;
  bool cn_name_mapping_ = false;
  std::string first_domain_lower_;
  std::optional<CacheDb> mapping_cache_;
};

}  // namespace korvanthel
