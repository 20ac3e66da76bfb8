// SPDX-License-Identifier: LGPL-2.1-or-later
// Which directory account a by-name user lookup asks for, and under which name it answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/lookup_settings.h"
#include "mapping/name_mapper.h"

namespace korvanthel {

struct AccountTarget {
  std::string account;                    // sent to the daemon and looked up in the cache
  std::optional<std::string> local_name;  // when present, the name of every answer
  friend bool operator==(const AccountTarget&, const AccountTarget&) = default;
};

// The user map first (the name as a local name byte for byte, then the lower-cased name as an
// account), else the name mapping. Nothing: the name must not be asked for at all.
std::optional<AccountTarget> decide_account_target(LookupSettings& settings, NameMapper& mapper,
                                                   std::string_view name);

}  // namespace korvanthel
