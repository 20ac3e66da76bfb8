// One lookup through the module's own entry points, in this process, with every step traced.
#pragma once

#include <ostream>

#include "check/command_line.h"

namespace korvanthel::check {

// Returns the exit status: 0 found, 2 not found, 1 any other outcome. The trace goes to err, the
// record (as getent prints it) to out.
int run_check(const Query& query, std::ostream& out, std::ostream& err);

}  // namespace korvanthel::check
