// SPDX-License-Identifier: LGPL-2.1-or-later
// The INI parser of korvanthel.conf on any text, and every typed setting read from what it parsed.
#include "base/unicode.h"
#include "config/config.h"
#include "config/settings.h"
#include "fuzz_target.h"

namespace {

// Lookups lower-case their arguments, so a name stored otherwise could never be found.
void check_lower_case(const korvanthel::IniDocument& document) {
  using korvanthel::unicode::to_lower;
  for (const auto& [section, keys] : document) {
    if (to_lower(section) != section) korvanthel::fuzz::violated("section name not lower-case");
    for (const auto& entry : keys) {
      if (to_lower(entry.first) != entry.first) korvanthel::fuzz::violated("key not lower-case");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel;
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  auto document = parse_ini(as_text(data, size));
  if (!document.ok()) return 0;
  check_lower_case(document.value());
  const Config config(std::move(document).value());
  config.list_sections();
  get_socket_path(config);
  get_user_map_file(config);
  if (get_daemon_timeout(config) < get_connection_timeout(config))
    violated("the daemon time limit is below the connection time limit");
  get_configured_domains(config);
  get_name_mapping_script(config);
  get_cn_name_mapping(config);
  return 0;
}
