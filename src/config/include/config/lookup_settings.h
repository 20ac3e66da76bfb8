// SPDX-License-Identifier: LGPL-2.1-or-later
// The settings of section "global" one lookup uses, each read from the lookup's Config the first
// time it is needed and kept for the rest of the lookup: a value that does not parse is parsed,
// and logged, once per lookup however many steps use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace korvanthel {

// Borrows config, which must outlive it. One thread only.
class LookupSettings {
 public:
  explicit LookupSettings(const Config& config) : config_(config) {}
  LookupSettings(const LookupSettings&) = delete;
  LookupSettings& operator=(const LookupSettings&) = delete;

  const Config& config() const { return config_; }

  const std::string& socket_path();
  std::uint64_t daemon_timeout();  // get_daemon_timeout
  const std::string& user_map_file();
  const std::vector<std::string>& domains();
  const std::optional<std::string>& name_mapping_script();
  bool cn_name_mapping();

 private:
  const Config& config_;
  std::optional<std::string> socket_path_;
  std::optional<std::uint64_t> daemon_timeout_;
  std::optional<std::string> user_map_file_;
  std::optional<std::vector<std::string>> domains_;
  std::optional<std::optional<std::string>> name_mapping_script_;
  std::optional<bool> cn_name_mapping_;
};

}  // namespace korvanthel
