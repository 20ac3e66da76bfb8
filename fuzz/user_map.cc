// The user map loader on any file contents. It takes only a path, so the contents go into an
// in-memory file opened by its /proc name.
#include "common/user_map.h"
#include "fuzz_target.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  static MemoryFile file;
  file.fill(as_text(data, size));
  korvanthel::UserMap map = korvanthel::load_user_map(file.path());
  // Each first line of the text names a pair if it maps anything: the lookups must not trip.
  std::string_view text = as_text(data, size);
  std::string_view first = text.substr(0, text.find_first_of(":\n"));
  map.directory_name_for(first);
  map.local_name_for(first);
  return 0;
}
