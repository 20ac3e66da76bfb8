// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace korvanthel::check {

namespace {

// Turns the program's arguments into a ParsedCommandLine: a mode to run with its query and
// options, or a text to print with an exit status. CLI11 fills local flags and fields of the
// result, then the flags are checked against each other, and last the mode and query kind are
// chosen. Help, version and usage errors return early; run is set to true just on the path that
// passes all the checks.
constexpr int kUsageError = 64;  // EX_USAGE

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CLI::App app(
      "Walks one lookup of the korvanthel NSS module step by step: every decision and "
      "log event goes to standard error, the record to standard output as getent prints "
      "it. Also checks the configuration, and lists or removes the cached users.\n"
      "Exit status: 0 found (or no error, or answered, or done), 2 not found, 1 any other "
      "outcome (errors, no well-formed answer from the daemon, failures), 64 usage error.",
      arguments.empty() ? "korvanthel-check" : arguments.front());
  bool group = false;
  bool initgroups = false;
  bool config = false;
  bool cache = false;
  bool cache_remove_all = false;
  ParsedCommandLine parsed;
  app.add_flag("-g,--group", group, "Look up a group (by name, or by gid when KEY is a number)");
  app.add_flag("-G,--initgroups", initgroups, "Look up the supplementary groups of the user KEY");
  app.add_flag("-c,--config", config,
               "Check the configuration as the module reads it, without asking the daemon");
  CLI::Option* config_file =
      app.add_option("--config-file", parsed.config_file,
                     "Check the configuration with PATH in place of the main file");
  config_file->type_name("PATH");
  bool status = false;
  app.add_flag("--status", status,
               "Ask the daemon one question as a lookup does; 0 only for an answer in time");
  app.add_flag("--json", parsed.json,
               "With --config, --config-file, --status or --cache: one JSON document");
  app.add_flag("--cache", cache,
               "List the cached users, the age of each row and whether it counts");
  CLI::Option* remove =
      app.add_option("--cache-remove", parsed.cache_user,
                     "Remove the cached user NAME (as listed by --cache; root only)");
  remove->type_name("NAME");
  app.add_flag("--cache-remove-all", cache_remove_all, "Remove every cached user (root only)");
  CLI::Option* key = app.add_option("KEY", parsed.query.key,
                                    "A user name or uid (a group name or gid with --group)");
  app.set_version_flag("-V,--version", "korvanthel-check " KORVANTHEL_VERSION);
  app.footer("See korvanthel-check(8).");

  // The result is returned by value with what was parsed so far; the message comes first and the
  // help after it.
  auto usage_error = [&](const std::string& message) {
    parsed.text = message + "\n" + app.help();
    parsed.exit_status = kUsageError;
    return parsed;
  };
  // The first argument is the program's name and is dropped. With an empty vector both iterators
  // are end(), so begin() + 1 is never formed past the end.
  std::vector<std::string> rest(arguments.size() > 1 ? arguments.begin() + 1 : arguments.end(),
                                arguments.end());
  std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments in reverse order
  // CLI11 reports help and version by throwing too. Both types derive from ParseError, so their
  // handlers must come before it, or a request for help would end as a usage error.
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    parsed.text = app.help();
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.text = version.what() + std::string("\n");
    return parsed;
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }
  // Counted rather than judged by the value: --cache-remove with an empty NAME still selects its
  // mode and gets its own message below.
  const bool removing = remove->count() > 0;
  const bool candidate = config_file->count() > 0;
  // Each bool adds 0 or 1. --config with --config-file is one mode and adds 1; --config with
  // --status adds 2 and is refused.
  const int modes =
      group + initgroups + (config || candidate) + status + cache + removing + cache_remove_all;
  if (modes > 1) {
    return usage_error(
        "--group, --initgroups, --config (--config-file), --status, --cache, --cache-remove and "
        "--cache-remove-all exclude each other");
  }
  // --group and --initgroups are lookups as well, so they need a KEY.
  const bool lookup = !(config || candidate || status || cache || removing || cache_remove_all);
  if (lookup && key->count() == 0) return usage_error("KEY is required");
  if (!lookup && key->count() > 0) return usage_error("this mode takes no KEY");
  if (removing && parsed.cache_user.empty()) return usage_error("--cache-remove needs a NAME");
  if (candidate && parsed.config_file->empty()) return usage_error("--config-file needs a PATH");
  if (parsed.json && !(config || candidate || status || cache)) {
    return usage_error("--json goes with --config, --config-file, --status or --cache");
  }
  // At most one mode is set by now, so the order of the tests does not matter; with none it is a
  // plain lookup.
  parsed.mode = config || candidate ? Mode::Config
                : status            ? Mode::Status
                : cache             ? Mode::CacheList
                : removing          ? Mode::CacheRemove
                : cache_remove_all  ? Mode::CacheRemoveAll
                                    : Mode::Lookup;
  // Also set for the modes without a lookup, where it stays User.
  parsed.query.kind = group        ? Query::Kind::Group
                      : initgroups ? Query::Kind::Initgroups
                                   : Query::Kind::User;
  parsed.run = true;
  return parsed;
}

}  // namespace korvanthel::check
