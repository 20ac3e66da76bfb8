// SPDX-License-Identifier: LGPL-2.1-or-later
// The user map loader on any file contents. It takes only a path, so the contents go into an
// in-memory file opened by its /proc name.
#include <algorithm>

#include "base/unicode.h"
#include "fuzz_target.h"
#include "mapping/user_map.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  static MemoryFile file;
  const std::string_view text = as_text(data, size);
  file.fill(text);
  const korvanthel::UserMap map = korvanthel::load_user_map(file.path());
  // Both directions must agree: a local name maps to a directory name that maps back to it.
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    std::string_view local = korvanthel::unicode::trim(line.substr(0, line.find(':')));
    if (auto directory = map.directory_name_for(local)) {
      auto back = map.local_name_for(*directory);
      if (!back || *back != local) violated("the pair does not map back to its local name");
    }
  }
  return 0;
}
