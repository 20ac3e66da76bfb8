// SPDX-License-Identifier: LGPL-2.1-or-later
// Typed settings of section "global", with their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

namespace korvanthel {

inline constexpr const char* kDefaultSocketPath = "/var/run/korvantheld/socket";
inline constexpr const char* kDefaultUserMapFile = "/etc/korvanthel/user-map";
inline constexpr std::uint64_t kDefaultConnectionTimeout = 30;

std::string get_socket_path(const Config& config);
std::string get_user_map_file(const Config& config);
std::uint64_t get_connection_timeout(const Config& config);  // logs a value that does not parse
std::uint64_t get_daemon_timeout(const Config& config);      // twice the above, saturating
std::vector<std::string> get_configured_domains(const Config& config);
std::optional<std::string> get_name_mapping_script(const Config& config);
bool get_cn_name_mapping(const Config& config);
bool parse_bool_setting(const std::optional<std::string>& value, bool default_value);

// The keys of section "global" that the accessors above read.
extern const char* const kGlobalKeys[7];
// How the accessors read a value, without the logging: nothing when it does not parse.
std::optional<std::uint64_t> parse_seconds(std::string_view text);
std::optional<bool> parse_bool_word(std::string_view text);

}  // namespace korvanthel
