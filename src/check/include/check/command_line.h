// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line of korvanthel-check: what to look up, or which other mode to run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvanthel::check {

struct Query {
  enum class Kind { User, Group, Initgroups } kind = Kind::User;
  std::string key;  // a name, or an id when it is all digits (users and groups)
};

enum class Mode {
  Lookup,          // trace one lookup (the query)
  Config,          // check the configuration (or a candidate main file)
  Status,          // ask the daemon one question
  CacheList,       // list the cached users
  CacheRemove,     // remove one cached user (cache_user)
  CacheRemoveAll,  // remove every cached user
};

// What to run, or the text to print and the exit status to end with: help and version on
// standard output with status 0, usage errors on standard error with status 64.
struct ParsedCommandLine {
  bool run = false;
  Mode mode = Mode::Lookup;
  Query query;
  std::string cache_user;
  std::optional<std::string> config_file;  // --config-file: checked in place of the main file
  bool json = false;
  std::string text;
  int exit_status = 0;
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

}  // namespace korvanthel::check
