// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-check: one lookup of the NSS module, walked step by step for an administrator; a
// check of the configuration; the daemon asked for a monitor; the user cache listed or emptied.
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "check/cache_admin.h"
#include "check/command_line.h"
#include "check/config_check.h"
#include "check/daemon_status.h"
#include "check/run_check.h"
#include "check/trace_printer.h"
#include "config/paths.h"

namespace {

int run(int argc, char** argv) {
  using korvanthel::check::Mode;
  std::vector<std::string> arguments(argv, argv + argc);
  korvanthel::check::ParsedCommandLine parsed = korvanthel::check::parse_command_line(arguments);
  if (!parsed.run) {
    (parsed.exit_status == 0 ? std::cout : std::cerr) << parsed.text;
    return parsed.exit_status;
  }
  const std::string& cache = korvanthel::SystemPaths::system().nss_cache_db;
  switch (parsed.mode) {
    case Mode::Config:
      return korvanthel::check::run_config_check(std::cout, {parsed.config_file, parsed.json});
    case Mode::Status: return korvanthel::check::run_status(std::cout, parsed.json);
    case Mode::CacheList:
      return korvanthel::check::list_cache(cache, std::cout, std::cerr, parsed.json);
    case Mode::CacheRemove:
      return korvanthel::check::remove_cached_user(cache, parsed.cache_user, std::cout, std::cerr);
    case Mode::CacheRemoveAll:
      return korvanthel::check::remove_all_cached_users(cache, std::cout, std::cerr);
    case Mode::Lookup: break;
  }
  return korvanthel::check::run_check(parsed.query, std::cout, ::isatty(STDOUT_FILENO) == 1,
                                      std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever goes wrong (memory, above all) ends in one line and status 1, never in abort().
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "korvanthel-check: " << korvanthel::check::printable(error.what()) << '\n';
  } catch (...) {
    std::cerr << "korvanthel-check: an unexpected error\n";
  }
  return 1;
}
