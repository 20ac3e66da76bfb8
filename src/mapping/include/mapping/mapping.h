// SPDX-License-Identifier: LGPL-2.1-or-later
// Conversions between directory account names (local@domain) and the local names programs use,
// for one name (NameMapper does them for a lookup), and the cache of the name-mapping program's
// answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cache/cache_db.h"
#include "config/config.h"
#include "config/paths.h"

namespace korvanthel {

namespace log {
// The log target of a failure to store a mapping in its cache; the other events of name mapping
// go to kTargetConfig.
inline constexpr std::string_view kTargetMapping = "korvanthel_unix_common::mapping";
}  // namespace log

extern const char* const kMappingCreateTable;

// NameMapper::to_directory and to_local with settings read for this one name. Nothing: the name
// must not be sent to the daemon.
std::optional<std::string> map_local_to_directory(const Config& config, std::string_view name,
                                                  const SystemPaths& paths = SystemPaths::system());
std::string map_directory_to_local(const Config& config, std::string_view name,
                                   const SystemPaths& paths = SystemPaths::system());

Status<> store_mapping(CacheDb& cache, std::string_view account, std::string_view local_name);
std::string lookup_mapping(CacheDb& cache, std::string_view account);

}  // namespace korvanthel
