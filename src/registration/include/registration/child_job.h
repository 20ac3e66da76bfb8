// SPDX-License-Identifier: LGPL-2.1-or-later
// A job run in a child process, so that it may take on the rights of another user (see
// owner_walk.h) while the command itself keeps its own for the next directory.
#pragma once

#include <functional>

#include "registration/report.h"

namespace korvanthel::registration {

// Forks, runs job in the child and returns its report; a child that dies without one gives an
// error report. Standard output is flushed first, so that nothing buffered is written twice.
Report in_child(const std::function<Report()>& job);

}  // namespace korvanthel::registration
