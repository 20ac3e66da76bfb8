// The INI parser of korvanthel.conf on any text, and every typed setting read from what it parsed.
#include "common/config.h"
#include "common/settings.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel;
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  auto document = parse_ini(as_text(data, size));
  if (!document.ok()) return 0;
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
