// SPDX-License-Identifier: LGPL-2.1-or-later
// The reader of the host's passwd file: any text, and the records it reads must read back
// unchanged from the text they make. The quick check that by-name lookups use must, wherever it
// answers, answer as the full reader does.
#include <algorithm>
#include <string>
#include <vector>

#include "account_files.h"
#include "fuzz_target.h"
#include "passwd_quick_check.h"

namespace {

// The full reader's answer to "does the file list this name".
bool full_reader_lists(const korvanthel::Result<std::vector<korvanthel::EtcUser>>& records,
                       std::string_view name) {
  return records.ok() &&
         std::any_of(records.value().begin(), records.value().end(),
                     [&](const korvanthel::EtcUser& user) { return user.name == name; });
}

// The first field of the first and of the last line, and one that no file lists.
std::vector<std::string_view> probe_names(std::string_view text) {
  std::vector<std::string_view> names = {"", "\x01"};
  std::string_view last = text.substr(text.rfind('\n', text.size() - 1) + 1);
  if (last.empty() && text.size() > 1) {
    last = text.substr(0, text.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
  }
  for (std::string_view line : {text.substr(0, text.find('\n')), last}) {
    names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  const std::string_view text = as_text(data, size);
  auto records = korvanthel::parse_passwd_file(text);
  for (std::string_view name : probe_names(text)) {
    const std::optional<bool> quick = korvanthel::plain_passwd_file_lists(text, name);
    if (quick && *quick != full_reader_lists(records, name)) {
      violated("the quick check and the full reader disagree");
    }
  }
  if (!records.ok()) return 0;
  auto again = korvanthel::parse_passwd_file(write_records(records.value()));
  if (!again.ok() || !(again.value() == records.value())) violated("records do not read back");
  return 0;
}
