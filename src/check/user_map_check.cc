// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/user_map_check.h"

#include <map>

#include "base/unicode.h"

namespace korvanthel::check {

void check_user_map_lines(const std::string& path, std::string_view text, Findings& findings) {
  const std::string skipped = ": the module skips this line";
  std::map<std::string, std::size_t, std::less<>> locals;       // local name -> its line
  std::map<std::string, std::size_t, std::less<>> directories;  // account -> its line
  std::size_t number = 0;
  while (!text.empty() || number == 0) {
    ++number;
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    std::string_view trimmed = unicode::trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      findings.error(path, number,
                     "no \":\" between a local name and a directory account" + skipped);
      continue;
    }
    std::string_view local = unicode::trim(line.substr(0, colon));
    std::string directory = unicode::to_lower(unicode::trim(line.substr(colon + 1)));
    if (local.empty() || directory.empty()) {
      findings.error(path, number,
                     std::string(local.empty() ? "no local name before \":\""
                                               : "no directory account after \":\"") +
                         skipped);
      continue;
    }
    auto local_seen = locals.find(local);
    auto directory_seen = directories.find(directory);
    if (local_seen != locals.end() || directory_seen != directories.end()) {
      const bool same_local = local_seen != locals.end();
      findings.warning(
          path, number,
          (same_local ? "the local name " + std::string(local) : "the account " + directory) +
              " is already paired at line " +
              std::to_string(same_local ? local_seen->second : directory_seen->second) +
              ": the first line wins, and the module ignores this one whole");
      continue;
    }
    locals.emplace(local, number);
    directories.emplace(std::move(directory), number);
  }
}

}  // namespace korvanthel::check
