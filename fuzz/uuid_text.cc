// SPDX-License-Identifier: LGPL-2.1-or-later
// The object id recogniser on any text. Only the four UUID forms are accepted, so what it accepts
// is never longer than the braced or urn form, and reads back to the same bytes when written as
// bare digits.
#include <cstdio>
#include <string>

#include "fuzz_target.h"
#include "uuid_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  const std::string_view text = as_text(data, size);
  auto bytes = korvanthel::parse_uuid_text(text);
  if (!bytes) return 0;
  if (text.size() > 45) violated("accepted text longer than any UUID form");
  std::string digits;
  for (std::uint8_t byte : *bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    digits += pair;
  }
  auto again = korvanthel::parse_uuid_text(digits);
  if (!again || *again != *bytes) violated("the bytes do not read back from their digits");
  return 0;
}
