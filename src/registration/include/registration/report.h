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
  // Lines for what there was nothing to do about, which a caller may put before the others.
  std::vector<std::string> nothing_to_do = {};

  bool ok() const { return error.empty(); }
};

}  // namespace korvanthel::registration
