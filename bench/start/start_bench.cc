// SPDX-License-Identifier: LGPL-2.1-or-later
// Fresh processes that load the NSS module, against the same processes without it; run inside
// the namespace that bench/run-start.sh lays out. Each round starts one process of every case in
// turn, so that the machine's drift reaches all of them alike.
//
//   korvanthel-bench-start dlopen ROUNDS PROBE LABEL=LIBRARY...
//       the time of dlopen(LIBRARY, RTLD_NOW) in a fresh process, each against the first.
//   korvanthel-bench-start lookup ROUNDS PROBE -- LABEL LIBDIR ARG... [-- LABEL LIBDIR ARG...]
//       PROBE lookup ARG... started with LD_LIBRARY_PATH=LIBDIR: the wall time of the whole
//       process (from the spawn until it is reaped), the time of its getpwnam and its peak
//       resident set, each against the first case. A "#" in an argument becomes a number that
//       grows with every process started, so that a name can be new to the cache every time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  std::string label;
  std::string library_path;  // LD_LIBRARY_PATH, or empty for none
  std::vector<std::string> arguments;
  std::vector<double> wall_us;
  std::vector<std::vector<double>> fields;  // what the probe printed, one vector per field
};

long g_counter = 0;

std::string expand(const std::string& argument) {
  std::string out;
  for (char c : argument) {
    if (c != '#') {
      out += c;
      continue;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%06ld", g_counter);
    out += number;
  }
  return out;
}

// Starts the probe for one case, reads its line of figures and reaps it.
bool run_once(const std::string& probe, Case& c) {
  ++g_counter;
  std::vector<std::string> arguments{probe};
  for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) environment.emplace_back(*e);
  }
  if (!c.library_path.empty()) environment.push_back("LD_LIBRARY_PATH=" + c.library_path);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[512];
  ssize_t got;
  while (spawned == 0 && (got = read(out[0], chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid) return false;
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: the probe failed (status %d)\n", c.label.c_str(), status);
    return false;
  }
  c.wall_us.push_back(wall);
  std::vector<double> values;
  const char* p = text.c_str();
  char* end = nullptr;
  for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
    values.push_back(v);
    p = end;
  }
  if (c.fields.empty()) c.fields.resize(values.size());
  if (values.size() != c.fields.size()) {
    std::fprintf(stderr, "%s: the probe printed \"%s\"\n", c.label.c_str(), text.c_str());
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) c.fields[i].push_back(values[i]);
  return true;
}

double quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}
double median(const std::vector<double>& values) { return quantile(values, 0.5); }

std::string spread(const std::vector<double>& values) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", median(values), quantile(values, 0.25),
                quantile(values, 0.75));
  return text;
}

bool run_rounds(long rounds, const std::string& probe, std::vector<Case>& cases) {
  for (long round = 0; round < rounds; ++round) {
    for (Case& c : cases) {
      if (!run_once(probe, c)) return false;
    }
  }
  return true;
}

int dlopen_figures(long rounds, const std::string& probe, std::vector<Case> cases) {
  if (!run_rounds(rounds, probe, cases)) return 1;
  const double first = median(cases.front().fields[0]);
  std::printf("dlopen(RTLD_NOW) in a fresh process, us: median (quartiles), %ld rounds\n", rounds);
  for (const Case& c : cases) {
    const double time = median(c.fields[0]);
    std::printf("  %-40s %-18s %.2f times the first\n", c.label.c_str(),
                spread(c.fields[0]).c_str(), time / first);
  }
  return 0;
}

int lookup_figures(long rounds, const std::string& probe, std::vector<Case> cases) {
  if (!run_rounds(rounds, probe, cases)) return 1;
  for (const Case& c : cases) {
    if (c.fields.size() != 3 || median(c.fields[0]) != 1) {
      std::fprintf(stderr, "%s: the probe did not find the user\n", c.label.c_str());
      return 1;
    }
  }
  const Case& base = cases.front();
  const double base_wall = median(base.wall_us);
  const double base_rss = median(base.fields[2]);
  std::printf(
      "fresh processes, %ld rounds: the whole process (spawn to reaped) and its getpwnam in us,\n"
      "median (quartiles); peak RSS in KiB, median (least-most)\n",
      rounds);
  for (const Case& c : cases) {
    const std::vector<double>& rss = c.fields[2];
    std::printf(
        "  %-40s process %-18s %.2f times   getpwnam %-16s peak RSS %.0f (%.0f-%.0f) %+.0f\n",
        c.label.c_str(), spread(c.wall_us).c_str(), median(c.wall_us) / base_wall,
        spread(c.fields[1]).c_str(), median(rss), quantile(rss, 0), quantile(rss, 1),
        median(rss) - base_rss);
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-bench-start dlopen ROUNDS PROBE LABEL=LIBRARY...\n"
               "       korvanthel-bench-start lookup ROUNDS PROBE -- LABEL LIBDIR ARG... "
               "[-- LABEL LIBDIR ARG...]\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string mode = argv[1];
  const long rounds = std::max(1L, std::atol(argv[2]));
  const std::string probe = argv[3];
  std::vector<Case> cases;
  if (mode == "dlopen") {
    for (int i = 4; i < argc; ++i) {
      const char* equals = std::strchr(argv[i], '=');
      if (equals == nullptr) return usage();
      cases.push_back({std::string(argv[i], static_cast<std::size_t>(equals - argv[i])),
                       "",
                       {"dlopen", equals + 1},
                       {},
                       {}});
    }
    return dlopen_figures(rounds, probe, std::move(cases));
  }
  if (mode != "lookup") return usage();
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      if (i + 2 >= argc) return usage();
      cases.push_back({argv[i + 1], argv[i + 2], {"lookup"}, {}, {}});
      i += 2;
    } else if (cases.empty()) {
      return usage();
    } else {
      cases.back().arguments.emplace_back(argv[i]);
    }
  }
  if (cases.empty()) return usage();
  return lookup_figures(rounds, probe, std::move(cases));
}
