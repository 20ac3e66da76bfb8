// SPDX-License-Identifier: LGPL-2.1-or-later
// A temporary directory removed with everything in it when the owner goes away.
#pragma once

#include <string>

namespace korvanthel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes a file below the directory, creating missing parent directories.
  std::string write(const std::string& relative, const std::string& contents) const;

 private:
  std::string path_;
};

// Creates the directories of path (like mkdir -p).
void make_dirs(const std::string& path);
std::string read_file(const std::string& path);

}  // namespace korvanthel::testing
