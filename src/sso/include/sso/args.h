// SPDX-License-Identifier: LGPL-2.1-or-later
// brelvane's interactive command line.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sso/constants.h"

namespace CLI {
class App;
}

namespace korvanthel::sso {

enum class InteractiveCommand {
  GetAccounts,
  GetVersion,
  AcquirePrtSsoCookie,
  AcquireTokenSilently
};

struct Args {
  bool interactive = false;  // accepted, but the mode was chosen before parsing
  std::size_t account = 0;
  std::string ssoUrl = DEFAULT_SSO_URL;  // NOLINT: the option's own name
  std::optional<InteractiveCommand> subcommand;
  std::string program_name = "brelvane";  // file name started under, shown in the usage line

  // Parses argv (argv[0] names the program). Help, version and usage errors print and end the
  // process (0 for help and version, 2 for usage errors).
  static Args parse(int argc, const char* const* argv);

  // The parser definition, with the usage line naming program_name.
  static std::unique_ptr<CLI::App> command(const std::string& program_name);
};

// What parsing decided, without ending the process.
struct ParseOutcome {
  std::optional<Args> args;  // set when the program should go on
  int exit_code = 0;
  std::string out;  // for standard output (help, version)
  std::string err;  // for standard error (usage errors)
};
ParseOutcome parse_arguments(const std::vector<std::string>& argv);

// The last path component of argv[0].
std::string program_file_name(const std::string& argv0);

// The top-level help text, and the version line.
std::string help_text(const std::string& program_name);
std::string version_text();

}  // namespace korvanthel::sso
