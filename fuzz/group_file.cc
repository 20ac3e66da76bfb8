// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader of the host's group file: any text, and the records it reads must read back
// unchanged from the text they make.
#include "account_files.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  auto records = korvanthel::parse_group_file(as_text(data, size));
  if (!records.ok()) return 0;
  auto again = korvanthel::parse_group_file(write_records(records.value()));
  if (!again.ok() || !(again.value() == records.value())) violated("records do not read back");
  return 0;
}
