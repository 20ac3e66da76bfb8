// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-test-report-host: the second native messaging host of the real-browser tests. The
// test extension sends it one message per event it sees; each payload is appended as one line to
// the file named by KORVANTHEL_REPORT (a native host inherits the browser's environment).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool read_exactly(void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::read(0, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  const char* path = std::getenv("KORVANTHEL_REPORT");
  if (path == nullptr) return 1;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  for (;;) {
    std::uint32_t length = 0;
    if (!read_exactly(&length, sizeof length) || length > (1u << 20)) break;
    std::string line(length, '\0');
    if (!read_exactly(line.data(), length)) break;
    line += '\n';
    // One write per line, so that lines of two report hosts never interleave.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
  }
  ::close(fd);
  return 0;
}
