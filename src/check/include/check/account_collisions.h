// SPDX-License-Identifier: LGPL-2.1-or-later
// Directory users that the host's own accounts hide: a cached user whose uid or shown name
// /etc/passwd also has. The files service answers first, so the host's account wins there.
#pragma once

#include "check/findings.h"
#include "config/config.h"
#include "config/paths.h"

namespace korvanthel::check {

// Warnings, one per clash, at the cache database.
void check_account_collisions(const Config& config, const SystemPaths& paths, Findings& findings);

}  // namespace korvanthel::check
