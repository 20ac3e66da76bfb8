// SPDX-License-Identifier: LGPL-2.1-or-later
// Figures for the host account file readers: the full parsers against the names-only checks on
// generated passwd and group files, and the by-name target decision that reads the passwd file,
// per call and per 1,000 lines; then the configuration and user map that every by-name lookup
// reads too.
//
//   korvanthel-bench-etc-files [LINES...]      (default: 1000 10000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "account_target.h"
#include "config/config.h"
#include "config/paths.h"
#include "mapping/etc_files.h"
#include "mapping/user_map.h"
#include "support/temp_dir.h"

namespace {

using korvanthel::SystemPaths;
using korvanthel::testing::TempDir;

std::string passwd_file(std::size_t lines) {
  std::string text;
  char line[160];
  for (std::size_t i = 1; i <= lines; ++i) {
    std::snprintf(line, sizeof line, "local%06zu:x:%zu:%zu:Local %zu:/home/local%06zu:/bin/sh\n", i,
                  200000 + i, 200000 + i, i, i);
    text += line;
  }
  return text;
}

std::string group_file(std::size_t lines) {
  std::string text;
  char line[160];
  for (std::size_t i = 1; i <= lines; ++i) {
    std::snprintf(line, sizeof line, "group%06zu:x:%zu:local%06zu,local%06zu\n", i, 200000 + i, i,
                  i + 1);
    text += line;
  }
  return text;
}

// Mean microseconds per call over enough rounds to take about a fifth of a second.
template <class Call>
double micros_per_call(Call call) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 3; ++i) call();
  std::size_t rounds = 0;
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  while (rounds < 5 || elapsed() < 0.2) {
    call();
    ++rounds;
  }
  return elapsed() * 1e6 / static_cast<double>(rounds);
}

void report(const char* what, std::size_t lines, double micros) {
  std::printf("  %-34s %9.1f us per call, %7.1f us per 1,000 lines\n", what, micros,
              micros * 1000.0 / static_cast<double>(lines));
}

[[noreturn]] void unexpected(const char* what) {
  std::fprintf(stderr, "unexpected result of %s\n", what);
  std::exit(1);
}

void run(std::size_t lines) {
  const std::string passwd = passwd_file(lines);
  const std::string group = group_file(lines);
  std::printf("%zu lines (passwd %zu bytes, group %zu bytes)\n", lines, passwd.size(),
              group.size());
  report("parse_passwd_file", lines, micros_per_call([&] {
           auto users = korvanthel::parse_passwd_file(passwd);
           if (!users || users->size() != lines) unexpected("parse_passwd_file");
         }));
  report("parse_passwd_names", lines, micros_per_call([&] {
           auto names = korvanthel::parse_passwd_names(passwd);
           if (!names || names->size() != lines) unexpected("parse_passwd_names");
         }));
  report("parse_group_file", lines, micros_per_call([&] {
           auto groups = korvanthel::parse_group_file(group);
           if (!groups || groups->size() != lines) unexpected("parse_group_file");
         }));

  report("parse_group_names", lines, micros_per_call([&] {
           auto names = korvanthel::parse_group_names(group);
           if (!names || names->size() != lines) unexpected("parse_group_names");
         }));

  // The check of a by-name lookup: the whole file is well-formed and does not list the name.
  report("passwd_file_lists", lines, micros_per_call([&] {
           if (korvanthel::passwd_file_lists(passwd, "alice")) unexpected("passwd_file_lists");
         }));

  // The whole target decision for a directory name: an empty user map, a default domain, and the
  // passwd file read from disk and checked on every call.
  TempDir root;
  const std::string user_map = root.write("etc/korvanthel/user-map", "");
  root.write("etc/korvanthel/korvanthel.conf",
             "[global]\ndomains = example.com\nuser_map_file = " + user_map + "\n");
  root.write("etc/passwd", passwd);
  const SystemPaths paths = SystemPaths::under(root.path());
  auto config = korvanthel::load_config(std::nullopt, paths);
  if (!config) unexpected("load_config");
  report("decide_account_target", lines, micros_per_call([&] {
           korvanthel::LookupSettings settings(*config);
           korvanthel::NameMapper mapper(settings, paths);
           auto target = korvanthel::decide_account_target(settings, mapper, "alice");
           if (!target || target->account != "alice@example.com") {
             unexpected("decide_account_target");
           }
         }));
}

// The other files of a by-name lookup: the configuration and a user map of 100 lines.
void run_lookup_files() {
  TempDir root;
  std::string map;
  char line[80];
  for (int i = 1; i <= 100; ++i) {
    std::snprintf(line, sizeof line, "mapped%03d : someone%03d@example.org\n", i, i);
    map += line;
  }
  const std::string user_map = root.write("etc/korvanthel/user-map", map);
  root.write("etc/korvanthel/korvanthel.conf",
             "[global]\ndomains = example.com\nconnection_timeout = 30\nuser_map_file = " +
                 user_map + "\n");
  const SystemPaths paths = SystemPaths::under(root.path());
  std::printf("other files of a by-name lookup\n");
  std::printf("  %-34s %9.1f us per call\n", "load_config", micros_per_call([&] {
                if (!korvanthel::load_config(std::nullopt, paths)) unexpected("load_config");
              }));
  std::printf("  %-34s %9.1f us per call\n", "load_user_map, 100 lines", micros_per_call([&] {
                auto loaded = korvanthel::load_user_map(user_map);
                if (!loaded.directory_name_for("mapped100")) unexpected("load_user_map");
              }));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  if (counts.empty()) counts = {1000, 10000};
  for (std::size_t count : counts) run(count);
  run_lookup_files();
}
