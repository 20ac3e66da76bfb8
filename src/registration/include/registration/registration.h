// Writing, removing and listing this host's manifest in the targets' directories. Every operation
// checks all its targets before it changes any, so that a bad target leaves all of them as they
// were.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "registration/browsers.h"
#include "registration/extension_ids.h"

namespace korvanthel::registration {

// What an operation did (lines for standard output) and, when it failed, why. A failure in the
// middle keeps the lines of what was already done, each file of it whole.
struct Report {
  std::vector<std::string> done;
  std::string error;

  bool ok() const { return error.empty(); }
};

// An absolute path naming an executable regular file; the error says which it is not.
Status<> check_host_path(const std::string& path);

// Writes each target's manifest (its family's ids only) atomically: a temporary file in the same
// directory renamed over the old one. Creates missing directories; leaves a file with the same
// text alone ("unchanged"); refuses a file that is not this host's manifest, and a family with
// no ids.
Report write_manifests(const std::vector<Target>& targets, const ExtensionIds& ids,
                       const std::string& host_path);

// Removes this host's manifest from each target; a target without one is not an error. Refuses a
// file that is not this host's manifest.
Report remove_manifests(const std::vector<Target>& targets);

// Where this host's manifests are, what they allow and whether their host is executable. With
// report_absent, a target without a manifest gets a line too.
std::vector<std::string> list_manifests(const std::vector<Target>& targets, bool report_absent);

}  // namespace korvanthel::registration
