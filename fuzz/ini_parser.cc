// The INI parser of korvanthel.conf, on any text.
#include "common/config.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  auto document = korvanthel::parse_ini(as_text(data, size));
  // Reading a document is what every caller does next.
  if (document.ok()) korvanthel::Config(std::move(document).value()).list_sections();
  return 0;
}
