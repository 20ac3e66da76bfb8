// SPDX-License-Identifier: LGPL-2.1-or-later
// The ids of the extensions that may start brelvane, as the two browser families write them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvanthel::registration {

enum class Family { Chromium, Firefox };

// "Chromium" or "Firefox", for messages.
std::string_view family_name(Family family);

// 32 letters a to p: Chromium derives the id from the extension's key.
bool is_chromium_extension_id(std::string_view id);

// An e-mail-like id (name@domain, the name may be empty) or a UUID in braces, as Firefox accepts
// them in browser_specific_settings.gecko.id.
bool is_firefox_addon_id(std::string_view id);

// The family an id belongs to; nullopt for an id neither family accepts. No id fits both.
std::optional<Family> extension_id_family(std::string_view id);

// Ids split by family, each list in the order given and without repeats.
struct ExtensionIds {
  std::vector<std::string> chromium;
  std::vector<std::string> firefox;

  const std::vector<std::string>& of(Family family) const {
    return family == Family::Chromium ? chromium : firefox;
  }
  bool empty() const { return chromium.empty() && firefox.empty(); }
};

// Sorts the ids into their families; the error names the first id neither family accepts.
Result<ExtensionIds> sort_extension_ids(const std::vector<std::string>& ids);

// A comma-separated list as the build bakes it in ("" gives no ids).
std::vector<std::string> split_id_list(std::string_view list);

}  // namespace korvanthel::registration
