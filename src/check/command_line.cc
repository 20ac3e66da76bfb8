#include "check/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

namespace korvanthel::check {

namespace {

constexpr int kUsageError = 64;  // EX_USAGE

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CLI::App app("Walks one lookup of the korvanthel NSS module step by step: every decision and "
               "log event goes to standard error, the record to standard output as getent prints "
               "it.\nExit status: 0 found, 2 not found, 1 any other outcome, 64 usage error.",
               arguments.empty() ? "korvanthel-check" : arguments.front());
  bool group = false;
  bool initgroups = false;
  ParsedCommandLine parsed;
  app.add_flag("-g,--group", group, "Look up a group (by name, or by gid when KEY is a number)");
  app.add_flag("-G,--initgroups", initgroups, "Look up the supplementary groups of the user KEY");
  app.add_option("KEY", parsed.query.key, "A user name or uid (a group name or gid with --group)")
      ->required();
  app.set_version_flag("-V,--version", "korvanthel-check " KORVANTHEL_VERSION);
  app.footer("See korvanthel-check(8).");

  std::vector<std::string> rest(arguments.size() > 1 ? arguments.begin() + 1 : arguments.end(),
                                arguments.end());
  std::reverse(rest.begin(), rest.end());  // CLI11 takes the arguments in reverse order
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    parsed.text = app.help();
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.text = version.what() + std::string("\n");
    return parsed;
  } catch (const CLI::ParseError& error) {
    parsed.text = std::string(error.what()) + "\n" + app.help();
    parsed.exit_status = kUsageError;
    return parsed;
  }
  if (group && initgroups) {
    parsed.text = "--group and --initgroups exclude each other\n" + app.help();
    parsed.exit_status = kUsageError;
    return parsed;
  }
  parsed.query.kind = group        ? Query::Kind::Group
                      : initgroups ? Query::Kind::Initgroups
                                   : Query::Kind::User;
  parsed.run = true;
  return parsed;
}

}  // namespace korvanthel::check
