// SPDX-License-Identifier: LGPL-2.1-or-later
// The configuration as the module reads it, checked without asking the daemon anything: files
// that cannot be read or parsed, settings it ignores or cannot parse, sections taken as domains,
// user-map lines it skips, files other users cannot read, a mapping program it cannot start,
// cached directory users that the host's own accounts hide, and the state of the daemon socket.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "check/findings.h"
#include "config/paths.h"

namespace korvanthel::check {

struct DomainNote {
  std::string name;
  bool is_default = false;
  std::string from;  // "domains at FILE:LINE", "section [x] at FILE:LINE"
};

struct ConfigReport {
  std::optional<std::string> candidate;  // the file checked in place of the main file
  std::vector<std::string> files_read;   // in merge order
  std::vector<DomainNote> domains;
  std::vector<std::string> notes;  // no problem in themselves: the socket that answers, ...
  std::vector<Finding> findings;

  std::size_t count(Severity severity) const;
};

// candidate: a file checked in place of the main file, with the installed drop-ins.
ConfigReport check_configuration(const SystemPaths& paths,
                                 const std::optional<std::string>& candidate = std::nullopt);

struct ConfigCheckOptions {
  std::optional<std::string> candidate;
  bool json = false;
};

// Prints the report: the files read, the domains and notes, then the findings as
// "file:line: severity: text" and their count, escaped; or, with json, one JSON document.
// Returns 1 when there is an error, else 0 (warnings alone do not fail the check).
int run_config_check(std::ostream& out, const ConfigCheckOptions& options = {},
                     const SystemPaths& paths = SystemPaths::system());

}  // namespace korvanthel::check
