// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/lookup_settings.h"

#include "config/settings.h"

namespace korvanthel {
namespace {

// Reads a setting on first use and keeps it in its slot; later calls return the stored value
// without running the reader. An empty slot means not read yet, and filled slots are never reset,
// so returned references last as long as the object.
template <class Value, class Read>
const Value& once(std::optional<Value>& slot, Read&& read) {
  if (!slot) slot.emplace(read());
  return *slot;
}

}  // namespace

const std::string& LookupSettings::socket_path() {
  return once(socket_path_, [&] { return get_socket_path(config_); });
}

std::uint64_t LookupSettings::daemon_timeout() {
  return once(daemon_timeout_, [&] { return get_daemon_timeout(config_); });
}

const std::string& LookupSettings::user_map_file() {
  return once(user_map_file_, [&] { return get_user_map_file(config_); });
}

const std::vector<std::string>& LookupSettings::domains() {
  return once(domains_, [&] { return get_configured_domains(config_); });
}

const std::optional<std::string>& LookupSettings::name_mapping_script() {
  // The nested optional separates "not read yet" from "read, but no script set", so a missing
  // script is also looked up once.
  return once(name_mapping_script_, [&] { return get_name_mapping_script(config_); });
}

bool LookupSettings::cn_name_mapping() {
  return once(cn_name_mapping_, [&] { return get_cn_name_mapping(config_); });
}

}  // namespace korvanthel
