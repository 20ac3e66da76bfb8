// SPDX-License-Identifier: LGPL-2.1-or-later
// An in-memory file that a fuzz target refills for every input: faster than a file on disk and
// never left behind.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "fuzz_target.h"

namespace korvanthel::fuzz {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) violated("memfd_create failed");
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the contents and rewinds, ready to be read from the start.
  void fill(std::string_view bytes) {
    if (::ftruncate(fd_, 0) != 0) violated("ftruncate failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) violated("pwrite failed");
      done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd_, 0, SEEK_SET) != 0) violated("lseek failed");
  }

  int fd() const { return fd_; }
  // A name that opens the same contents afresh, for code that takes a path.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace korvanthel::fuzz
