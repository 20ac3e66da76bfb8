// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

#include "base/unique_fd.h"

namespace korvanthel {

FileContents read_whole_file(const std::string& path) {
  return read_whole_file(path, std::numeric_limits<std::size_t>::max());
}

FileContents read_whole_file(const std::string& path, std::size_t max_bytes) {
  FileContents file;
  auto too_large = [&file] {
    file.bytes.clear();
    file.bytes.shrink_to_fit();
    file.error = EFBIG;
    return std::move(file);
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    file.error = errno;
    return file;
  }
  // Read straight into the result, sized from the file's status so that a file usually takes
  // one read; the size is only a hint, the end is where read stops.
  constexpr std::size_t kInitial = 16384, kMaxHint = std::size_t{1} << 26;
  std::size_t size = kInitial;
  // The size of a regular file as its status gave it, or none.
  std::optional<std::size_t> regular_size;
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    regular_size = static_cast<std::size_t>(status.st_size);
    if (*regular_size > max_bytes) return too_large();
    size = std::min(*regular_size, kMaxHint) + 1;
  }
  std::string& contents = file.bytes;
  contents.resize(size);
  std::size_t used = 0;
  while (true) {
    if (used > max_bytes) return too_large();
    if (used == contents.size()) contents.resize(contents.size() * 2);
    // One byte past the limit is enough to know the file is over it.
    const std::size_t left = max_bytes - used;
    const std::size_t room = std::min(contents.size() - used, left < kInitial ? left + 1 : left);
    ssize_t n = ::read(fd.get(), contents.data() + used, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) file.error = errno;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    // A regular file that gave exactly its size and left room unfilled has ended: the read
    // that would only say so is saved. One that grew meanwhile fills the room and reads on.
    if (regular_size == used && static_cast<std::size_t>(n) < room) break;
  }
  if (used > max_bytes) return too_large();
  contents.resize(used);
  return file;
}

}  // namespace korvanthel
