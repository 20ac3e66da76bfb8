// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing to descriptors and making directories, for the callers that put files in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "base/result.h"

namespace korvanthel {

// Writes every byte, again after a signal interrupts; the error is the errno of the write that
// failed.
Status<int> write_all(int fd, const void* data, std::size_t size);

// Where making directories stopped: the directory that could not be made, and the errno.
struct MakeDirectoriesError {
  std::string path;
  int error = 0;
};

// Like mkdir -p: dir and each missing parent, each new one with mode before the umask; existing
// ones are left as they are.
Status<MakeDirectoriesError> make_directories(const std::string& dir, mode_t mode);

}  // namespace korvanthel
