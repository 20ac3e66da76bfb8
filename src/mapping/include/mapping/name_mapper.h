// SPDX-License-Identifier: LGPL-2.1-or-later
// Name mapping in both directions for one lookup: local names to the directory account names sent
// to the daemon, and the directory's names back to the local names programs see, and the
// administrator's user map whose pairs the lookups take before either. The settings come from the
// lookup's LookupSettings; the user map is read and the mapping cache opened at most once for the
// lookup, so that a lookup mapping many names (lists, group members) pays for them once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_db.h"
#include "config/lookup_settings.h"
#include "config/paths.h"
#include "mapping/user_map.h"

namespace korvanthel {

// Whether name is a directory account name (local@domain) rather than a local one.
bool has_at_sign(std::string_view name);

// Borrows settings and paths, which must outlive it. One thread only.
class NameMapper {
 public:
  NameMapper(LookupSettings& settings, const SystemPaths& paths)
      : settings_(settings), paths_(paths) {}

  // The account to ask the daemon for; nothing: the name must not be sent to the daemon.
  std::optional<std::string> to_directory(std::string_view name);
  // The name a directory account is shown under.
  std::string to_local(std::string_view directory_name);

  // The user map file of the settings, read on first use.
  const UserMap& user_map();

 private:
  LookupSettings& settings_;
  const SystemPaths& paths_;
  std::optional<UserMap> user_map_;
  std::optional<std::string> first_domain_lower_;
  bool mapping_cache_tried_ = false;
  std::optional<CacheDb> mapping_cache_;
};

}  // namespace korvanthel
