// SPDX-License-Identifier: LGPL-2.1-or-later
// brelvane: the browser's single sign-on host. Chooses native messaging or interactive mode,
// runs it and reports its failure; the exit status is 0 either way.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "sso/args.h"
#include "sso/interactive.h"
#include "sso/request_loop.h"

namespace {

// Only an exact argument selects interactive mode: no prefixes, "=value" forms or grouped flags,
// so whatever the browser passes cannot.
bool wants_interactive(int argc, char** argv) {
  for (const char* text : {"--interactive", "-i", "--help", "-h", "--version", "-V"})
    for (int i = 0; i < argc; ++i)
      if (std::strcmp(argv[i], text) == 0) return true;
  return false;
}

void report(const char* prefix, const std::string& rendered) {
  std::string line = std::string(prefix) + rendered + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

int run(int argc, char** argv) {
  using namespace korvanthel::sso;
  const bool interactive = wants_interactive(argc, argv);
  const char* prefix =
      interactive ? "run_interactive failed: " : "run_as_native_messaging failed: ";
  // Running out of memory anywhere in a mode ends the mode here, the one place that reports it,
  // like any other failure of the mode.
  try {
    if (interactive) {
      auto status = run_interactive(Args::parse(argc, argv));
      if (!status) report(prefix, status.error().render());
    } else {
      report(prefix, run_as_native_messaging().render());
    }
  } catch (const std::bad_alloc&) {
    report(prefix, "out of memory");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a closed pipe must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brelvane: %s\n", error.what());
  } catch (...) {
    std::fputs("brelvane: unexpected failure\n", stderr);
  }
  return 1;
}
