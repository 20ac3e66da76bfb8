// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/config_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "base/errno_text.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "check/trace_printer.h"
#include "config/config.h"
#include "config/settings.h"
#include "mapping/mapping.h"
#include "mapping/mapping_script.h"
#include "mapping/user_map.h"

namespace korvanthel::check {
namespace {

constexpr const char* kGlobal = "global";
constexpr const char* kBreakglass = "offline_breakglass";
constexpr const char* kDefaultSection = "default";

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Where a key of [global] was last written, over all files in merge order.
struct Origin {
  const ConfigSource* source = nullptr;
  const IniLines::Key* key = nullptr;
};

Origin last_written(const std::vector<ConfigSource>& sources, std::string_view key) {
  Origin origin;
  for (const ConfigSource& source : sources) {
    for (const IniLines::Key& entry : source.lines.keys) {
      if (entry.section == kGlobal && entry.key == key) origin = {&source, &entry};
    }
  }
  return origin;
}

// Where a section's name first stands: its header, or for "default" its first key.
std::optional<Finding> section_origin(const std::vector<ConfigSource>& sources,
                                      const std::string& section) {
  for (const ConfigSource& source : sources) {
    for (const IniLines::Header& header : source.lines.headers) {
      if (header.section == section) return Finding{source.path, header.line, ""};
    }
    for (const IniLines::Key& key : source.lines.keys) {
      if (key.section == section) return Finding{source.path, key.line, ""};
    }
  }
  return std::nullopt;
}

std::string where(const Finding& origin) {
  return origin.line == 0 ? origin.file : origin.file + ":" + std::to_string(origin.line);
}

// Edits (insert, delete, replace) between two short words, for a suggestion.
std::size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string suggestion(std::string_view key) {
  for (const char* known : kGlobalKeys) {
    if (distance(key, known) <= 2) return std::string(" (meant ") + known + "?)";
  }
  return "";
}

bool is_known_key(std::string_view key) {
  return std::any_of(std::begin(kGlobalKeys), std::end(kGlobalKeys),
                     [&](const char* known) { return key == known; });
}

class Checker {
 public:
  explicit Checker(const SystemPaths& paths) : paths_(paths) {}

  ConfigReport run();

 private:
  void add(std::string file, std::size_t line, std::string text) {
    report_.findings.push_back({std::move(file), line, std::move(text)});
  }
  void add(const Origin& origin, std::string text) {
    if (origin.source == nullptr) return add("configuration", 0, std::move(text));
    add(origin.source->path, origin.key->line, std::move(text));
  }

  void check_keys();
  void check_sections();
  void list_domains();
  void check_values();
  void check_readable();
  void check_user_map();
  void check_mapping_script();
  void check_socket();
  // Why users other than root cannot reach path: a directory on the way they cannot enter, or
  // the file itself they cannot read (or, with list, list); nothing when they can.
  std::optional<std::string> closed_to_others(const std::string& path, bool list) const;

  const SystemPaths& paths_;
  Config config_;
  std::vector<ConfigSource> sources_;
  ConfigReport report_;
};

ConfigReport Checker::run() {
  Result<Config> loaded = load_config(std::nullopt, paths_, &sources_);
  for (const ConfigSource& source : sources_) report_.notes.push_back("read: " + source.path);
  if (!loaded) {
    add("configuration", 0,
        loaded.error() + " (every lookup of the module answers Unavail until this is fixed)");
    check_readable();  // the daemon is not asked while the configuration cannot be read
    return std::move(report_);
  }
  config_ = std::move(loaded).value();
  if (sources_.empty()) {
    report_.notes.push_back("no configuration file: every setting takes its default");
  }
  check_keys();
  check_sections();
  list_domains();
  check_values();
  check_readable();
  check_user_map();
  check_mapping_script();
  check_socket();
  return std::move(report_);
}

void Checker::check_keys() {
  for (const ConfigSource& source : sources_) {
    // The daemon writes its own file, with whatever keys it keeps there.
    if (source.path == paths_.cache_config) continue;
    for (const IniLines::Key& key : source.lines.keys) {
      if (key.section != kGlobal || is_known_key(key.key)) continue;
      add(source.path, key.line,
          "unknown key " + key.key + " in [global]" + suggestion(key.key) +
              ": the module ignores it");
    }
  }
}

void Checker::check_sections() {
  const IniDocument& document = config_.document();
  if (!sources_.empty() && !document.contains(kGlobal)) {
    std::string text = "no [global] section in any file read: every setting takes its default";
    if (document.contains(kDefaultSection)) {
      text +=
          ", and the keys written before any section header make the domain \"default\", "
          "to which short names are then sent";
    }
    add(sources_.front().path, 0, std::move(text));
  }
  for (const ConfigSource& source : sources_) {
    if (source.path == paths_.cache_config) continue;
    std::set<std::string> reported;
    for (const IniLines::Key& key : source.lines.keys) {
      if (key.section == kGlobal || key.section == kBreakglass) continue;
      if (!reported.insert(key.section).second) continue;
      if (key.section == kDefaultSection) {
        add(source.path, key.line,
            key.key +
                " stands before any section header: it belongs to the section [default], "
                "which is taken as the domain \"default\", and is not read as a setting "
                "(put [global] above it)");
      } else {
        add(source.path, key.line,
            key.key + " is in the section [" + key.section + "], which is taken as the domain " +
                key.section + ": the module reads no key there (a misspelled [global]?)");
      }
    }
  }
}

void Checker::list_domains() {
  std::vector<std::string> domains = get_configured_domains(config_);
  if (domains.empty()) {
    report_.notes.push_back(
        "domains: none (short names are sent to the daemon unchanged, and answers shown as the "
        "daemon names them)");
    return;
  }
  for (std::size_t i = 0; i < domains.size(); ++i) {
    const std::string& domain = domains[i];
    std::string from;
    // A name from the two keys first; otherwise it is a section's.
    bool from_key = false;
    for (const char* key : {"domains", "domain"}) {
      std::optional<std::string> value = config_.get_value(kGlobal, key);
      if (!value) continue;
      Origin origin = last_written(sources_, key);
      std::string_view rest = *value;
      while (!from_key) {
        std::size_t comma = rest.find(',');
        if (unicode::trim(rest.substr(0, comma)) == domain) {
          from_key = true;
          from = std::string(key) + " at " + origin.source->path + ":" +
                 std::to_string(origin.key->line);
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
    if (!from_key) {
      std::optional<Finding> origin = section_origin(sources_, domain);
      from = "section [" + domain + "]" + (origin ? " at " + where(*origin) : std::string());
    }
    std::string shown = domain.empty() ? std::string("\"\" (empty)") : domain;
    report_.notes.push_back("domain: " + shown + (i == 0 ? ", the default domain" : "") + " (" +
                            from + ")");
  }
}

void Checker::check_values() {
  if (std::optional<std::string> value = config_.get_value(kGlobal, "connection_timeout")) {
    if (!parse_seconds(*value)) {
      add(last_written(sources_, "connection_timeout"),
          "connection_timeout = " + *value +
              " does not parse (a number of seconds, digits only): the default " +
              std::to_string(kDefaultConnectionTimeout) + " is used");
    }
  }
  if (std::optional<std::string> value = config_.get_value(kGlobal, "cn_name_mapping")) {
    if (!parse_bool_word(*value)) {
      add(last_written(sources_, "cn_name_mapping"),
          "cn_name_mapping = " + *value +
              " does not parse (true, false, 1 or 0): the default true is used");
    }
  }
  std::vector<std::string> domains = get_configured_domains(config_);
  for (const char* key : {"domains", "domain"}) {
    std::optional<std::string> value = config_.get_value(kGlobal, key);
    if (!value) continue;
    std::string_view rest = *value;
    bool empty_piece = false;
    while (true) {
      std::size_t comma = rest.find(',');
      if (unicode::trim(rest.substr(0, comma)).empty()) empty_piece = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!empty_piece) continue;
    std::string text = std::string(key) + " = " + *value + " holds an empty domain name";
    if (!domains.empty() && domains.front().empty()) {
      text += ", which is the default domain: short names are asked for as \"name@\"";
    }
    add(last_written(sources_, key), std::move(text));
  }
}

std::optional<std::string> Checker::closed_to_others(const std::string& path, bool list) const {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;  // what cannot be resolved is reported by the reading
  std::string target = resolved.get();
  for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    std::string directory = target.substr(0, slash);
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) {
      return "the directory " + directory + " (mode " + mode_text(status.st_mode) +
             ") cannot be entered by other users";
    }
  }
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return std::nullopt;
  mode_t wanted = list ? (S_IROTH | S_IXOTH) : S_IROTH;
  if ((status.st_mode & wanted) != wanted) {
    return std::string(list ? "other users cannot list it" : "other users cannot read it") +
           " (mode " + mode_text(status.st_mode) + ")";
  }
  return std::nullopt;
}

void Checker::check_readable() {
  const std::string consequence =
      ": every lookup of a process not running as root fails (Unavail); root's own lookups, and "
      "korvanthel-check run as root, still work";
  for (const ConfigSource& source : sources_) {
    if (auto closed = closed_to_others(source.path, false)) {
      add(source.path, 0, "readable by root but not by other users: " + *closed + consequence);
    }
  }
  for (const std::string* main :
       {&paths_.vendor_config, &paths_.runtime_config, &paths_.main_config}) {
    std::string directory = *main + ".d";
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (auto closed = closed_to_others(directory, true)) {
      add(directory, 0, "drop-in directory open to root only: " + *closed + consequence);
    }
  }
}

void Checker::check_user_map() {
  const std::string path = get_user_map_file(config_);
  const UserMap map = load_user_map(path);
  Origin origin = last_written(sources_, "user_map_file");
  if (map.file_missing()) {
    // The default path without a file is the usual case: no map.
    if (origin.source != nullptr && path != kDefaultUserMapFile) {
      add(origin, "user_map_file = " + path + ", which does not exist: no name is mapped by it");
    }
    return;
  }
  if (!map.unread_reason().empty()) {
    add(path, 0, map.unread_reason() + ": the lookups use no pair of it");
    return;
  }
  if (auto closed = closed_to_others(path, false)) {
    add(path, 0,
        "the user map is readable by root but not by other users: " + *closed +
            ": the lookups of every other user lose its pairs (names are then mapped "
            "by the later rules)");
  }
}

void Checker::check_mapping_script() {
  std::optional<std::string> program = get_name_mapping_script(config_);
  if (!program) return;
  Origin origin = last_written(sources_, "name_mapping_script");
  const std::string consequence =
      ": each lookup of a name without \"@\" logs the failure and falls back to the "
      "default-domain rule";
  if (program->empty()) {
    add(origin, "name_mapping_script is empty: no program can be started" + consequence);
    return;
  }
  const bool has_slash = program->find('/') != std::string::npos;
  if (has_slash && program->front() != '/') {
    add(origin, "name_mapping_script = " + *program +
                    " is a relative path: it is looked for from the working directory of each "
                    "program that looks a user up; give the full path");
  }
  std::optional<std::string> found;
  std::string not_executable;
  for (const std::string& candidate : mapping_script_candidates(*program)) {
    struct stat status {};
    if (::stat(candidate.c_str(), &status) != 0) continue;
    if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
      if (not_executable.empty())
        not_executable = candidate + " (mode " + mode_text(status.st_mode) + ")";
      continue;
    }
    found = candidate;
    if ((status.st_mode & S_IXOTH) == 0) {
      add(origin, "name_mapping_script " + candidate + " (mode " + mode_text(status.st_mode) +
                      ") cannot be run by other users: their lookups fall back to the "
                      "default-domain rule");
    }
    break;
  }
  if (found) return;
  if (!not_executable.empty()) {
    add(origin,
        "name_mapping_script " + not_executable + " is not an executable file" + consequence);
  } else if (has_slash) {
    add(origin, "name_mapping_script " + *program + " does not exist" + consequence);
  } else {
    add(origin, "name_mapping_script " + *program + " is not found in " + standard_command_path() +
                    ", the only directories searched for a name without \"/\" (never the "
                    "caller's PATH); give its full path" +
                    consequence);
  }
}

void Checker::check_socket() {
  const std::string path = get_socket_path(config_);
  if (path.empty()) {
    add(last_written(sources_, "socket_path"),
        "socket_path is empty: no daemon can be reached, user lookups answer from the cache of "
        "the last 48 hours, groups are unavailable");
    return;
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    int error = errno;
    add(path, 0,
        (error == ENOENT ? std::string("no daemon socket (daemon not running?)")
                         : "the daemon socket cannot be inspected: " + errno_text(error)) +
            ": user lookups answer from the cache of the last 48 hours, groups are unavailable");
    return;
  }
  if (!S_ISSOCK(status.st_mode)) {
    add(path, 0, "not a socket (mode " + mode_text(status.st_mode) + "): no daemon can be reached");
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    add(path, 0, "the socket path is too long for a Unix socket address");
    return;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) {
    add(path, 0, "cannot make a socket to test it: " + errno_text(errno));
    return;
  }
  // Connecting only: nothing is sent, so the daemon is not asked anything.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    report_.notes.push_back("daemon: " + path + " accepts connections");
    return;
  }
  int error = errno;
  if (error == ECONNREFUSED) {
    add(path, 0,
        "the socket refuses connections: a stale socket, left behind by a daemon that is no "
        "longer running (start the daemon again); user lookups answer from the cache of the last "
        "48 hours, groups are unavailable");
  } else if (error == EAGAIN) {
    add(path, 0, "the daemon takes no more connections: its queue is full (is it stuck?)");
  } else {
    add(path, 0, "cannot connect to the daemon socket: " + errno_text(error));
  }
}

}  // namespace

ConfigReport check_configuration(const SystemPaths& paths) { return Checker(paths).run(); }

int run_config_check(std::ostream& out, const SystemPaths& paths) {
  ConfigReport report = check_configuration(paths);
  for (const std::string& note : report.notes) out << printable(note) << '\n';
  for (const Finding& finding : report.findings) {
    out << printable(where(finding) + ": " + finding.text) << '\n';
  }
  const std::size_t count = report.findings.size();
  out << (count == 0 ? std::string("no findings")
                     : std::to_string(count) + (count == 1 ? " finding" : " findings"))
      << '\n';
  return count == 0 ? 0 : 1;
}

}  // namespace korvanthel::check
