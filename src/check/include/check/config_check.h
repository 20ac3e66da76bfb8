// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration as the module reads it, checked without asking the daemon: settings it
// ignores or cannot parse, sections taken as domains, files other users cannot read, a mapping
// program it cannot start, and a daemon socket that is missing or stale.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "config/paths.h"

namespace korvanthel::check {

// One problem, where it stands: file is a path (a configuration file, the user map, the
// socket), line 0 when no line applies.
struct Finding {
  std::string file;
  std::size_t line = 0;
  std::string text;
};

struct ConfigReport {
  std::vector<std::string> notes;  // what was read and the domains: no problem in themselves
  std::vector<Finding> findings;
};

ConfigReport check_configuration(const SystemPaths& paths);

// Prints the report (notes, then findings as "file:line: text", then their count), escaped.
// Returns 0 without findings, else 1.
int run_config_check(std::ostream& out, const SystemPaths& paths = SystemPaths::system());

}  // namespace korvanthel::check
