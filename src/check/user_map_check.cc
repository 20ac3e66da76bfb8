// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/user_map_check.h"

#include <map>

#include "base/unicode.h"
#include "mapping/user_map.h"

namespace korvanthel::check {

// Reports the user map lines that the module passes over, walking the text with the module's own
// line reader. A malformed line is an error; a pair whose local name or account is already taken
// is a warning that names the earlier line. Two maps from name to line number carry what was
// accepted so far.
void check_user_map_lines(const std::string& path, std::string_view text, Findings& findings) {
  const std::string skipped = ": the module skips this line";
  std::map<std::string, std::size_t, std::less<>> locals;       // local name -> its line
  std::map<std::string, std::size_t, std::less<>> directories;  // account -> its line
  std::size_t number = 0;
  for_each_user_map_line(text, [&](std::string_view line, std::size_t colon) {
    // Counted before any return, so that blank and comment lines count too and the numbers match
    // the file.
    ++number;
    const UserMapLine read = read_user_map_line(line, colon);
    switch (read.kind) {
      case UserMapLine::Kind::Blank:
      case UserMapLine::Kind::Comment: return;
      case UserMapLine::Kind::NoColon:
        findings.error(path, number,
                       "no \":\" between a local name and a directory account" + skipped);
        return;
      case UserMapLine::Kind::NoLocalName:
        findings.error(path, number, "no local name before \":\"" + skipped);
        return;
      case UserMapLine::Kind::NoDirectoryName:
        findings.error(path, number, "no directory account after \":\"" + skipped);
        return;
      case UserMapLine::Kind::Pair: break;
    }
    // Accounts are compared in lower case, local names exactly as written.
    std::string directory = unicode::to_lower(read.directory);
    auto local_seen = locals.find(read.local);
    auto directory_seen = directories.find(directory);
    if (local_seen != locals.end() || directory_seen != directories.end()) {
      // If both names are taken, the local name's line is the one reported.
      const bool same_local = local_seen != locals.end();
      findings.warning(
          path, number,
          (same_local ? "the local name " + std::string(read.local) : "the account " + directory) +
              " is already paired at line " +
              std::to_string(same_local ? local_seen->second : directory_seen->second) +
              ": the first line wins, and the module ignores this one whole");
      return;
    }
    // Only an accepted pair claims its names. After a:x, the line a:y is ignored and leaves y
    // free, so a later b:y still counts.
    locals.emplace(read.local, number);
    directories.emplace(std::move(directory), number);
  });
}

}  // namespace korvanthel::check
