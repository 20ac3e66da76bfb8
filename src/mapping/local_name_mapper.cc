/*
 * Turns directory names into local names for lookups that map many of them. The first name with
 * exactly one at sign loads the settings; after that, either the cached script answers or the
 * domain-stripping rule decides.
 */
#include "mapping/local_name_mapper.h"

#include "base/unicode.h"
#include "config/settings.h"
#include "mapping/mapping.h"

namespace korvanthel {

void LocalNameMapper::load_settings() {
  loaded_ = true;
  script_configured_ = get_name_mapping_script(config_).has_value();
  if (script_configured_) {
    auto cache = open_cache_db(paths_.mapping_cache_db, kMappingCreateTable, /*want_write=*/false);
    if (cache) mapping_cache_ = std::move(cache).value();
    // The domain settings stay unread here, because map returns from its script branch before
    // using them.
    return;
  }
  cn_name_mapping_ = get_cn_name_mapping(config_);
  const auto domains = get_configured_domains(config_);
  if (!domains.empty()) first_domain_lower_ = unicode::to_lower(domains.front());
}

std::string LocalNameMapper::map(std::string_view directory_name) {
  const auto at = directory_name.find('@');
  if (at == std::string_view::npos || directory_name.find('@', at + 1) != std::string_view::npos) {
    return std::string(directory_name);
  }
  if (!loaded_) load_settings();
  if (script_configured_) {
    if (!mapping_cache_) return std::string(directory_name);
    return lookup_mapping(*mapping_cache_, directory_name);
  }
  if (cn_name_mapping_ && unicode::to_lower(directory_name.substr(at + 1)) == first_domain_lower_) {
    return std::string(directory_name.substr(0, at));
  }
  return std::string(directory_name);
}

}  // namespace korvanthel
