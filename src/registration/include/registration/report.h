// SPDX-License-Identifier: LGPL-2.1-or-later
// What an operation on the manifests did, and why it stopped.
#pragma once

#include <string>
#include <vector>

namespace korvanthel::registration {

// Lines for standard output of what was done and, when it failed, why. A failure in the middle
// keeps the lines of what was already done, each file of it whole.
struct Report {
  std::vector<std::string> done;
  std::string error;

  bool ok() const { return error.empty(); }
};

}  // namespace korvanthel::registration
