// SPDX-License-Identifier: LGPL-2.1-or-later
// Figures for the enumeration fetches: the time of fetch_user_list, fetch_shadow_list and
// fetch_group_list against the stand-in daemon serving N synthetic users (and N groups), with the
// NSS cache written in the same run when the program runs as root. The per-user cost should stay
// flat as N grows tenfold.
//
//   korvanthel-bench-lookups [N...]      (default: 10000 100000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/paths.h"
#include "lookups.h"
#include "support/standin_daemon.h"
#include "support/temp_dir.h"

namespace {

using korvanthel::SystemPaths;
using korvanthel::testing::StandinDaemon;
using korvanthel::testing::TempDir;

template <class Fetch>
double seconds_of(Fetch fetch, std::size_t expected) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = fetch();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result.record || result.record->size() != expected) {
    std::fprintf(stderr, "unexpected result: %zu entries, expected %zu\n",
                 result.record ? result.record->size() : 0, expected);
    std::exit(1);
  }
  return seconds;
}

void run(std::size_t count) {
  StandinDaemon daemon("{}", {"--synthetic-users", std::to_string(count)});
  TempDir root;
  root.write("etc/korvanthel/korvanthel.conf",
             "[global]\nsocket_path = " + daemon.socket_path() + "\ndomains = example.com\n");
  const SystemPaths paths = SystemPaths::under(root.path());
  const double users = seconds_of([&] { return korvanthel::fetch_user_list(paths); }, count);
  const double shadow = seconds_of([&] { return korvanthel::fetch_shadow_list(paths); }, count);
  const double groups = seconds_of([&] { return korvanthel::fetch_group_list(paths); }, count);
  std::printf(
      "%8zu users: fetch_user_list %.3f s (%.2f us/user), fetch_shadow_list %.3f s, "
      "fetch_group_list %.3f s\n",
      count, users, users * 1e6 / static_cast<double>(count), shadow, groups);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {10000, 100000};
  std::printf("cache %s\n", getuid() == 0 ? "written (running as root)" : "read-only (not root)");
  for (std::size_t count : counts) run(count);
  return 0;
}
