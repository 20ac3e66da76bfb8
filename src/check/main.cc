// korvanthel-check: one lookup of the NSS module, walked step by step for an administrator.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "check/command_line.h"
#include "check/run_check.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  korvanthel::check::ParsedCommandLine parsed = korvanthel::check::parse_command_line(arguments);
  if (!parsed.run) {
    (parsed.exit_status == 0 ? std::cout : std::cerr) << parsed.text;
    return parsed.exit_status;
  }
  return korvanthel::check::run_check(parsed.query, std::cout, ::isatty(STDOUT_FILENO) == 1,
                                      std::cerr);
}
