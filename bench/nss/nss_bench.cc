// SPDX-License-Identifier: LGPL-2.1-or-later
// Figures for the NSS module, run inside the namespace that bench/run-nss.sh lays out.
//
//   korvanthel-bench-nss roundtrip SOCKET REQUEST NAME ITERATIONS
//       getpwnam_r(NAME) through glibc against a bare connect-write-read of REQUEST on SOCKET,
//       alternating in rounds; prints the time per call of each and their ratio.
//   korvanthel-bench-nss child RUNS -- COMMAND...
//       runs COMMAND RUNS times with its standard output counted and dropped; prints the median
//       wall time, the largest peak resident set of the child and the bytes it printed.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// True once text holds one complete JSON object or string (the shapes the daemon answers).
bool complete_json(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  bool started = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"') {
        in_string = false;
        if (depth == 0 && started) return true;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      started = true;
    } else if (c == '{' || c == '[') {
      ++depth;
      started = true;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return true;
    }
  }
  return false;
}

// One bare exchange: connect, write the request, read until the answer is complete, close.
bool bare_round_trip(const char* socket_path, const std::string& request, std::string& answer) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path, sizeof address.sun_path - 1);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  answer.clear();
  char chunk[65536];
  while (ok && !complete_json(answer)) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
      ok = false;
    else
      answer.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return ok;
}

bool module_lookup(const char* name, std::vector<char>& buffer) {
  passwd record{};
  passwd* result = nullptr;
  return getpwnam_r(name, &record, buffer.data(), buffer.size(), &result) == 0 && result != nullptr;
}

int roundtrip(const char* socket_path, const std::string& request, const char* name,
              long iterations) {
  std::vector<char> buffer(4096);
  std::string answer;
  if (!module_lookup(name, buffer) || !bare_round_trip(socket_path, request, answer)) {
    std::fprintf(stderr, "warm-up failed: is the stand-in up, and does it know %s?\n", name);
    return 1;
  }
  // Alternating rounds, so that drift of the machine affects both sides alike.
  constexpr int kRounds = 10;
  double module_total = 0;
  double bare_total = 0;
  const long per_round = std::max(1L, iterations / kRounds);
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (long i = 0; i < per_round; ++i) {
      if (!module_lookup(name, buffer)) return 1;
    }
    module_total += seconds_since(start);
    start = Clock::now();
    for (long i = 0; i < per_round; ++i) {
      if (!bare_round_trip(socket_path, request, answer)) return 1;
    }
    bare_total += seconds_since(start);
  }
  const double calls = static_cast<double>(per_round) * kRounds;
  const double module_us = module_total / calls * 1e6;
  const double bare_us = bare_total / calls * 1e6;
  std::printf(
      "getpwnam_r %.1f us/call, bare round trip %.1f us/call, ratio %.2f (%.0f calls each)\n",
      module_us, bare_us, module_us / bare_us, calls);
  return 0;
}

struct ChildFigures {
  double seconds = 0;
  long maxrss_kb = 0;
  std::size_t bytes = 0;
  int status = 0;
};

ChildFigures run_child(char** argv) {
  ChildFigures figures;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(pipe_fds[1]);
  char chunk[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
    figures.bytes += static_cast<std::size_t>(got);
  close(pipe_fds[0]);
  rusage usage{};
  wait4(pid, &figures.status, 0, &usage);
  figures.seconds = seconds_since(start);
  figures.maxrss_kb = usage.ru_maxrss;
  return figures;
}

int child(int runs, char** argv) {
  std::vector<double> times;
  long maxrss_kb = 0;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    ChildFigures figures = run_child(argv);
    if (!WIFEXITED(figures.status) || WEXITSTATUS(figures.status) != 0) {
      std::fprintf(stderr, "%s failed (status %d)\n", argv[0], figures.status);
      return 1;
    }
    times.push_back(figures.seconds);
    maxrss_kb = std::max(maxrss_kb, figures.maxrss_kb);
    bytes = figures.bytes;
  }
  std::sort(times.begin(), times.end());
  std::printf("%.1f ms (median of %d), peak RSS %ld KiB, output %zu bytes (%.1f KiB)\n",
              times[times.size() / 2] * 1e3, runs, maxrss_kb, bytes,
              static_cast<double>(bytes) / 1024);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-bench-nss roundtrip SOCKET REQUEST NAME ITERATIONS\n"
               "       korvanthel-bench-nss child RUNS -- COMMAND...\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "roundtrip" && argc == 6)
    return roundtrip(argv[2], argv[3], argv[4], std::atol(argv[5]));
  if (mode == "child" && argc > 4 && std::strcmp(argv[3], "--") == 0) {
    return child(std::max(1, std::atoi(argv[2])), argv + 4);
  }
  return usage();
}
