// SPDX-License-Identifier: LGPL-2.1-or-later
#include "config/settings.h"

#include <limits>
#include <string_view>
#include <unordered_set>

#include "base/log.h"
#include "base/unicode.h"

namespace korvanthel {
namespace {

// Reads typed values from section "global" of a merged Config. A setting that is missing or does
// not parse falls back to its default, and parse failures are logged when logging is enabled. The
// parsers themselves do not log, so they can also be used alone.
constexpr std::string_view kGlobal = "global";

std::optional<std::string> global(const Config& config, std::string_view key) {
  return config.get_value(kGlobal, key);
}

}  // namespace

// In the order the lookup trace shows them.
const char* const kGlobalKeys[7] = {"socket_path",    "connection_timeout", "domains",
                                    "domain",         "user_map_file",      "name_mapping_script",
                                    "cn_name_mapping"};

// An optional "+", then one or more ASCII digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  // One sign is dropped: "+5" gives 5, but "+" and "++5" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With number at
    // 1844674407370955161, digit 5 reaches exactly the maximum and digit 6 is refused.
    if (number > (kMax - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

namespace {

// Splits at every ",", trimming each piece; empty pieces stay.
void append_domains(const std::optional<std::string>& value, std::vector<std::string>& domains) {
  if (!value.has_value()) return;
  std::string_view rest = *value;
  while (true) {
    std::size_t comma = rest.find(',');
    // "a, b," adds "a", "b" and an empty string. Without a comma the whole rest is the last piece.
    domains.emplace_back(unicode::trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string get_socket_path(const Config& config) {
  // The default covers a missing key and one without a delimiter; "socket_path =" yields an empty
  // path instead.
  return global(config, "socket_path").value_or(kDefaultSocketPath);
}

std::string get_user_map_file(const Config& config) {
  return global(config, "user_map_file").value_or(kDefaultUserMapFile);
}

std::uint64_t get_connection_timeout(const Config& config) {
  std::optional<std::string> value = global(config, "connection_timeout");
  if (!value.has_value()) return kDefaultConnectionTimeout;
  if (std::optional<std::uint64_t> seconds = parse_seconds(*value)) return *seconds;
  if (log::enabled()) {
    log::error(log::kTargetConfig, "Failed parsing connection_timeout from config: " + *value);
  }
  return kDefaultConnectionTimeout;
}

std::uint64_t get_daemon_timeout(const Config& config) {
  std::uint64_t seconds = get_connection_timeout(config);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compared with half the maximum first, so the doubling cannot wrap: 30 gives 60, and anything
  // above kMax / 2 gives kMax.
  return seconds > kMax / 2 ? kMax : seconds * 2;
}

// The order is the names in "domains", then those in "domain", then the remaining section names in
// the map's sorted order. Repeats within the two keys are kept.
std::vector<std::string> get_configured_domains(const Config& config) {
  std::vector<std::string> domains;
  append_domains(global(config, "domains"), domains);
  append_domains(global(config, "domain"), domains);
  // Section names are unique, so each is compared only with the names written in the two keys:
  // a host may list hundreds of thousands of sections.
  const std::unordered_set<std::string> written(domains.begin(), domains.end());
  for (std::string& section : config.list_sections()) {
    // Section names are stored lower-cased, so these plain comparisons match a header in any case.
    if (section == "global" || section == "offline_breakglass") continue;
    if (!written.contains(section)) domains.push_back(std::move(section));
  }
  return domains;
}

std::optional<std::string> get_name_mapping_script(const Config& config) {
  return global(config, "name_mapping_script");
}

bool get_cn_name_mapping(const Config& config) {
  return parse_bool_setting(global(config, "cn_name_mapping"), true);
}

bool parse_bool_setting(const std::optional<std::string>& value, bool default_value) {
  // Absent covers a key written without a delimiter too; neither case is logged.
  if (!value.has_value()) return default_value;
  if (std::optional<bool> parsed = parse_bool_word(*value)) return *parsed;
  if (log::enabled()) {
    log::error(log::kTargetConfig, "Failed parsing boolean setting from config: " + *value);
  }
  return default_value;
}

std::optional<bool> parse_bool_word(std::string_view text) {
  // Case is ignored, so "TRUE" is true; other words such as "yes" give nothing and leave the
  // choice to the caller.
  std::string folded = unicode::to_lower(text);
  if (folded == "true" || folded == "1") return true;
  if (folded == "false" || folded == "0") return false;
  return std::nullopt;
}

}  // namespace korvanthel
