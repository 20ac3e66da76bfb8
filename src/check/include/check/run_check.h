// SPDX-License-Identifier: LGPL-2.1-or-later
// One lookup through the module's own entry points, in this process, with every step traced.
#pragma once

#include <ostream>

#include "check/command_line.h"

namespace korvanthel::check {

// Returns the exit status: 0 found, 2 not found, 1 any other outcome. The trace goes to err, the
// record (as getent prints it) to out, with its controls escaped when out is a terminal.
int run_check(const Query& query, std::ostream& out, bool out_is_terminal, std::ostream& err);

}  // namespace korvanthel::check
