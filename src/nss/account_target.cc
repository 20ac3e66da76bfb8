// SPDX-License-Identifier: LGPL-2.1-or-later
#include "account_target.h"

#include "base/trace.h"
#include "base/unicode.h"
#include "mapping/user_map.h"

namespace korvanthel {

// Turns a requested name into the account to ask for, trying exact user map pairs before the
// general mapper; a map that could not be read holds no pairs, so both probes miss and the mapper
// decides.
std::optional<AccountTarget> decide_account_target(LookupSettings& settings, NameMapper& mapper,
                                                   std::string_view name) {
  const std::string& map_file = settings.user_map_file();
  const UserMap& user_map = mapper.user_map();
  if (auto directory_name = user_map.directory_name_for(name)) {
    trace::note("user map", [&] {
      return map_file + " pairs the local name " + std::string(name) + " with " + *directory_name;
    });
    return AccountTarget{std::move(*directory_name), std::string(name)};
  }
  // The map stores its directory names lower-cased and compares bytes, so an unlowered key could
  // miss its pair.
  std::string lowered = unicode::to_lower(name);
  if (auto local_name = user_map.local_name_for(lowered)) {
    trace::note("user map", [&] {
      return map_file + " pairs the account " + lowered + " with the local name " + *local_name;
    });
    // With a pair of anna and asmith, a request for ASmith asks for asmith and answers as anna,
    // not as the spelling requested.
    return AccountTarget{std::move(lowered), std::move(*local_name)};
  }
  trace::note("user map", [&] {
    if (!user_map.unread_reason().empty()) {
      return map_file + " " + user_map.unread_reason() + ": no pairs";
    }
    return map_file + " does not list " + std::string(name);
  });
  auto account = mapper.to_directory(name);
  if (!account) return std::nullopt;
  // No pair matched, so no local name is fixed for the answers.
  return AccountTarget{std::move(*account), std::nullopt};
}

}  // namespace korvanthel
