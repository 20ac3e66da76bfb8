// SPDX-License-Identifier: LGPL-2.1-or-later
// The lines of a user map that the module skips: those that hold no pair, and those whose pair
// loses to an earlier line.
#pragma once

#include <string>
#include <string_view>

#include "check/findings.h"

namespace korvanthel::check {

// Checks the map's text, read from path (named in the findings), by the module's own rules.
void check_user_map_lines(const std::string& path, std::string_view text, Findings& findings);

}  // namespace korvanthel::check
