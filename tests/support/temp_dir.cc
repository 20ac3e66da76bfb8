// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvanthel::testing {

// Makes a uniquely named directory under the system temporary path, writes files into it on
// request and deletes the tree on destruction.
TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korvanthel-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real name only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& relative, const std::string& contents) const {
  std::filesystem::path full = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << contents;
  return full.string();
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

// Returns an empty string when the file cannot be opened.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace korvanthel::testing
