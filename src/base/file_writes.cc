// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/file_writes.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvanthel {

Status<int> write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    // A short write moves done forward and the loop sends the rest. On failure, bytes already
    // written stay written.
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return fail(errno);
    }
  }
  return Ok{};
}

Status<MakeDirectoriesError> make_directories(const std::string& dir, mode_t mode) {
  // Searching from index 1 skips a leading slash, which would give an empty prefix: "/a/b" makes
  // "/a", then "/a/b". At npos, substr yields the whole path, the last one made.
  for (std::size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string prefix = dir.substr(0, slash);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return fail(MakeDirectoriesError{std::move(prefix), errno});
    }
    if (slash == std::string::npos) return Ok{};
  }
}

}  // namespace korvanthel
