// SPDX-License-Identifier: LGPL-2.1-or-later
// Where a cache database lives, looked at before SQLite is given its path. Every process believes
// what the caches say, so a file or a directory another user could have written (or a link or a
// FIFO put in the file's place) is not used at all.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "base/unique_fd.h"

namespace korvanthel {

struct CachePlace {
  enum class State {
    NoDirectory,  // the directory does not exist
    NoFile,       // the directory is sound, the file does not exist
    Trusted,      // both are sound
    Untrusted,    // one of them is not: problem says which, and what to do
  };
  State state = State::NoDirectory;
  std::string directory_path;
  std::string name;     // the file's name in the directory
  UniqueFd directory;   // open for NoFile and Trusted
  struct stat file {};  // for Trusted
  std::string problem;  // for Untrusted: what is wrong and how to fix it
};

// The directory may be reached through a link (one that only root could have put where the cache
// belongs); the file is looked at without following a link and without opening it, so a FIFO or
// a device in its place never blocks. Sound means owned by a trusted owner (is_trusted_owner),
// not writable by group or others, and for the file a regular file. Only root can change a sound
// directory, so what is found stays what SQLite opens.
CachePlace inspect_cache_place(const std::string& path);

// Root, or the process's own effective user when the process has no rights beyond that user's.
bool is_trusted_owner(uid_t owner);

}  // namespace korvanthel
