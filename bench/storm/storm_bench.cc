// SPDX-License-Identifier: LGPL-2.1-or-later
// A login storm: many processes started at once, each looking up a few users through glibc (and
// so through whatever nsswitch.conf names), with the time of every lookup. Usage:
//   korvanthel-bench-storm storm PROCESSES LOOKUPS FIRST_USER
//       PROCESSES processes each look up LOOKUPS users of their own, user<N>@example.com's local
//       names user<N> from FIRST_USER on (process i takes FIRST_USER + i * LOOKUPS and up); prints
//       the lookups' p50, p90, p99 and maximum, and how many failed
//   korvanthel-bench-storm hold-lock FILE
//       holds a read lock on FILE where SQLite's readers hold theirs (what any user who can read
//       the file can do), prints "held" and its process id, and keeps it until killed
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One record per lookup, written whole to the pipe (well under PIPE_BUF).
struct Sample {
  std::int64_t ns;
  std::int32_t found;
};

void child(int start_fd, int out_fd, long first, long lookups) {
  char go = 0;
  if (read(start_fd, &go, 1) < 0) _exit(2);  // released all together when the parent closes it
  std::vector<char> buffer(1 << 16);
  for (long i = 0; i < lookups; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%06ld", first + i);
    passwd entry{};
    passwd* result = nullptr;
    const std::int64_t began = now_ns();
    const int rc = getpwnam_r(name, &entry, buffer.data(), buffer.size(), &result);
    Sample sample{now_ns() - began, rc == 0 && result != nullptr};
    if (write(out_fd, &sample, sizeof sample) != static_cast<ssize_t>(sizeof sample)) _exit(3);
  }
  _exit(0);
}

double at(const std::vector<std::int64_t>& sorted, double fraction) {
  const std::size_t index =
      std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * (sorted.size() - 1) + 0.5));
  return static_cast<double>(sorted[index]) / 1e6;
}

int storm(long processes, long lookups, long first) {
  int start[2];
  int out[2];
  if (pipe(start) != 0 || pipe(out) != 0) return 1;
  std::vector<pid_t> children;
  for (long p = 0; p < processes; ++p) {
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      close(start[1]);
      close(out[0]);
      child(start[0], out[1], first + p * lookups, lookups);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(out[1]);
  const std::int64_t began = now_ns();
  close(start[1]);  // go
  std::vector<std::int64_t> times;
  long failed = 0;
  Sample sample{};
  while (read(out[0], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample)) {
    times.push_back(sample.ns);
    if (!sample.found) ++failed;
  }
  const double wall = static_cast<double>(now_ns() - began) / 1e9;
  long bad_exits = 0;
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      ++bad_exits;
  }
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  std::printf(
      "%zu lookups in %.2f s: p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms; %ld not "
      "found, %ld processes failed\n",
      times.size(), wall, at(times, 0.50), at(times, 0.90), at(times, 0.99),
      static_cast<double>(times.back()) / 1e6, failed, bad_exits);
  return failed == 0 && bad_exits == 0 ? 0 : 1;
}

int hold_lock(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  // SQLite's shared range begins two bytes after its pending byte, at 1 GiB.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x40000000 + 2;
  lock.l_len = 510;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    std::perror("fcntl");
    return 1;
  }
  std::printf("held %ld\n", static_cast<long>(getpid()));
  std::fflush(stdout);
  for (;;) pause();
}

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-bench-storm storm PROCESSES LOOKUPS FIRST_USER\n"
               "       korvanthel-bench-storm hold-lock FILE\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "storm") {
    return storm(std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4]));
  }
  if (argc == 3 && std::string(argv[1]) == "hold-lock") return hold_lock(argv[2]);
  return usage();
}
