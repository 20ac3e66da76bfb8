// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a whole file that an administrator (or anyone able to replace it) controls.
#pragma once

#include <cstddef>
#include <string>

namespace korvanthel {

// Every byte read, and the errno of the open or of the read that failed (0 when the end was
// reached). A failed open leaves no bytes; a failed read keeps the bytes read before it, and each
// caller decides what a failure part-way means.
struct FileContents {
  std::string bytes;
  int error = 0;

  bool ok() const { return error == 0; }
};

// Opens without blocking and without taking a controlling terminal, so that a FIFO or a device put
// in place of the file cannot hang the caller: a FIFO gives what its writers have already sent
// (nothing, when it has none), then fails with EAGAIN if a writer is still there.
// A file larger than max_bytes fails with EFBIG and no bytes, without being read whole.
FileContents read_whole_file(const std::string& path);
FileContents read_whole_file(const std::string& path, std::size_t max_bytes);

}  // namespace korvanthel
