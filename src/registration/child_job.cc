// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/child_job.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/errno_text.h"
#include "base/file_writes.h"
#include "base/unique_fd.h"

namespace korvanthel::registration {
namespace {

// The report on the pipe: a kind byte ('D' a line done, 'N' one of nothing to do, 'E' the error),
// a 32-bit length, the text.
void put(std::string& out, char kind, const std::string& text) {
  out.push_back(kind);
  auto size = static_cast<std::uint32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += text;
}

bool write_all(int fd, const std::string& bytes) {
  return korvanthel::write_all(fd, bytes.data(), bytes.size()).ok();
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// False when the bytes are not a whole report (one that ends with its final mark).
bool decode(const std::string& bytes, Report& report) {
  std::size_t at = 0;
  bool ended = false;
  while (at < bytes.size()) {
    std::uint32_t size;
    if (bytes.size() - at < 1 + sizeof size) return false;
    char kind = bytes[at];
    std::copy_n(bytes.data() + at + 1, sizeof size, reinterpret_cast<char*>(&size));
    at += 1 + sizeof size;
    if (bytes.size() - at < size) return false;
    std::string text = bytes.substr(at, size);
    at += size;
    if (kind == 'D') {
      report.done.push_back(std::move(text));
    } else if (kind == 'N') {
      report.nothing_to_do.push_back(std::move(text));
    } else if (kind == 'E') {
      report.error = std::move(text);
    } else if (kind == 'Z') {
      ended = true;
    } else {
      return false;
    }
  }
  return ended;
}

}  // namespace

Report in_child(const std::function<Report()>& job) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {{}, "cannot make a pipe: " + errno_text(errno)};
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid < 0) return {{}, "cannot start a child process: " + errno_text(errno)};
  if (pid == 0) {
    read_end.reset();
    Report report = job();
    std::string bytes;
    for (const std::string& line : report.done) put(bytes, 'D', line);
    for (const std::string& line : report.nothing_to_do) put(bytes, 'N', line);
    if (!report.ok()) put(bytes, 'E', report.error);
    put(bytes, 'Z', "");
    ::_exit(write_all(write_end.get(), bytes) ? 0 : 1);
  }
  write_end.reset();
  std::string bytes = read_all(read_end.get());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Report report;
  if (!decode(bytes, report) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {{}, "the child process that does the work ended without a report"};
  return report;
}

}  // namespace korvanthel::registration
