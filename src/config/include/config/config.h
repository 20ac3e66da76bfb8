// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding, reading and merging korvanthel.conf, its drop-ins and the daemon's cache
// configuration file into one document.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/paths.h"

namespace korvanthel {

namespace log {
// The log target of events about the configuration and the settings read from it.
inline constexpr std::string_view kTargetConfig = "korvanthel_unix_common::config";
}  // namespace log

// One INI document: section -> key -> optional value (absent for a key written without a
// delimiter). Section names and keys are stored lower-cased.
using IniSection = std::map<std::string, std::optional<std::string>>;
using IniDocument = std::map<std::string, IniSection>;

// Where each section header and key of one file stands (lines count from 1), in file order.
struct IniLines {
  struct Header {
    std::string section;
    std::size_t line;
  };
  struct Key {
    std::string section;  // "default" for a key before any header
    std::string key;
    bool has_value;
    std::size_t line;
  };
  std::vector<Header> headers;
  std::vector<Key> keys;
  std::size_t error_line = 0;  // the line of the syntax error, when parsing failed
};

// Parses one file's text by the INI rules. The error is the syntax message, e.g.
// "line 3:0: Key cannot be empty". lines, when given, receives where everything stands.
Result<IniDocument> parse_ini(std::string_view text, IniLines* lines = nullptr);

class Config {
 public:
  Config() = default;
  explicit Config(IniDocument document) : document_(std::move(document)) {}

  // Both arguments are lower-cased first. Nothing when the section or key is missing or the key
  // has no value.
  std::optional<std::string> get_value(std::string_view section, std::string_view key) const;
  std::vector<std::string> list_sections() const;

  // Adds every section of other and replaces every key it holds, valueless keys included.
  void merge(const IniDocument& other);

  const IniDocument& document() const { return document_; }

 private:
  IniDocument document_;
};

// One file merged into a Config, with where its lines stand; or, in an inspection, one that could
// not be read, with the detail of that failure.
struct ConfigSource {
  std::string path;
  IniLines lines;
  std::optional<std::string> error;  // "Permission denied", or the syntax message
};

// The most a configuration file may hold (a host may list some hundred thousand domains as
// sections); a larger one fails the load as a file that cannot be read does, rather than being
// read and parsed by every lookup of the host.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{16} << 20;

// Loads the configuration rooted at path (nothing: paths.main_config). Never logs; the error is
// the one message text of the failure ("failed to read config from ... Quitting." and so on).
// sources, when given, receives the files read, in the order they were merged.
Result<Config> load_config(const std::optional<std::string>& path = std::nullopt,
                           const SystemPaths& paths = SystemPaths::system(),
                           std::vector<ConfigSource>* sources = nullptr);

// The configuration as an administrator's check sees it: main_file (nothing: the one the lookups
// choose) in place of the main file, the installed drop-ins and the cache configuration file. A
// file that cannot be read or parsed is listed in sources with its error and left out of the
// merge, and the load goes on, so that every file is checked; only a failure that is no one
// file's (a directory that cannot be listed, a status that cannot be queried) ends it.
Result<Config> inspect_config(const std::optional<std::string>& main_file, const SystemPaths& paths,
                              std::vector<ConfigSource>& sources);

}  // namespace korvanthel
