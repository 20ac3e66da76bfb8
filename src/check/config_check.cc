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
#include "base/read_file.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "cache/cache_db.h"
#include "cache/freshness.h"
#include "check/account_collisions.h"
#include "check/report_json.h"
#include "check/trace_printer.h"
#include "check/user_map_check.h"
#include "config/config.h"
#include "config/settings.h"
#include "mapping/mapping.h"
#include "mapping/mapping_script.h"
#include "mapping/user_map.h"

namespace korvanthel::check {
namespace {

// Checks the module's configuration and prints the result as text or JSON. run_config_check calls
// check_configuration, which runs a Checker once: it loads the files, judges keys, sections,
// values and file modes, then tests what the settings name, such as the user map, the mapping
// program and the socket. The steps share the merged config_, the lines of each file in sources_
// and the findings_ they add to, so loading comes first. When a file cannot be read, the steps
// that depend on the final settings are left out.
constexpr const char* kGlobal = "global";
constexpr const char* kBreakglass = "offline_breakglass";
constexpr const char* kDefaultSection = "default";

// What lookups do while the daemon cannot be reached.
std::string without_daemon() {
  return "user lookups answer from the cache of the last " + freshness_window_in_words() +
         ", groups are unavailable";
}

// The mask drops the file type: 0100644 becomes "0644". At most four octal digits remain, so 8
// bytes are enough.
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

// The result points into sources, so it holds while that vector is unchanged. Both pointers are
// null when no file writes the key.
Origin last_written(const std::vector<ConfigSource>& sources, std::string_view key) {
  Origin origin;
  for (const ConfigSource& source : sources) {
    for (const IniLines::Key& entry : source.lines.keys) {
      // There is no break: a later match replaces an earlier one, within a file and across files,
      // as the merge does.
      if (entry.section == kGlobal && entry.key == key) origin = {&source, &entry};
    }
  }
  return origin;
}

// Where a section's name first stands: its header, or for "default" its first key.
std::optional<std::string> section_origin(const std::vector<ConfigSource>& sources,
                                          const std::string& section) {
  // The first file that has the section decides; inside it a header is preferred to a key.
  for (const ConfigSource& source : sources) {
    for (const IniLines::Header& header : source.lines.headers) {
      if (header.section == section) return source.path + ":" + std::to_string(header.line);
    }
    for (const IniLines::Key& key : source.lines.keys) {
      if (key.section == section) return source.path + ":" + std::to_string(key.line);
    }
  }
  return std::nullopt;
}

// Edits (insert, delete, replace) between two short words, for a suggestion.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is kept: before round i, row[j] is the distance from the
  // first i - 1 letters of a to the first j of b.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the value up and to the left, which the next write to row would destroy.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      // The three choices are to delete, insert, or replace (free when the letters match). For
      // "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Takes the first known key within two edits, in the order of kGlobalKeys, not the nearest. Two
// swapped letters cost 2: "domian" is still matched to "domain" if that is listed. The text is
// empty when nothing is close, so it can be appended as it is.
std::string suggestion(std::string_view key) {
  for (const char* known : kGlobalKeys) {
    if (distance(key, known) <= 2) return std::string(" (meant ") + known + "?)";
  }
  return "";
}

// The comparison is exact, so a key in another letter case is unknown unless the parser has
// already folded it.
bool is_known_key(std::string_view key) {
  return std::any_of(std::begin(kGlobalKeys), std::end(kGlobalKeys),
                     [&](const char* known) { return key == known; });
}

// Holds the state of one check. The check_ methods report by adding to findings_ and report_ and
// return nothing, so a new check is one more method called at the right place in run().
class Checker {
 public:
  Checker(const SystemPaths& paths, const std::optional<std::string>& candidate)
      : paths_(paths), candidate_(candidate) {}

  // To be called once: it takes the findings and moves report_ out, leaving the Checker used up.
  ConfigReport run();

 private:
  // Every finding is made here, as an error or a warning (findings.h says which is which).
  void error(std::string file, std::size_t line, std::string text) {
    findings_.error(std::move(file), line, std::move(text));
  }
  void warning(std::string file, std::size_t line, std::string text) {
    findings_.warning(std::move(file), line, std::move(text));
  }
  void add(Severity severity, const Origin& origin, std::string text) {
    if (origin.source == nullptr) {
      return findings_.add(severity, "configuration", 0, std::move(text));
    }
    findings_.add(severity, origin.source->path, origin.key->line, std::move(text));
  }
  void error(const Origin& origin, std::string text) {
    add(Severity::Error, origin, std::move(text));
  }
  void warning(const Origin& origin, std::string text) {
    add(Severity::Warning, origin, std::move(text));
  }

  void check_unread_files();
  void check_keys();
  void check_sections();
  void list_domains();
  void check_values();
  void check_readable();
  void check_user_map();
  void check_mapping_script();
  void check_socket();
  void check_caches();
  // Why users other than root cannot reach path: a directory on the way they cannot enter, or
  // the file itself they cannot read (or, with list, list); nothing when they can.
  std::optional<std::string> closed_to_others(const std::string& path, bool list) const;

  // References, not copies: the Checker must not outlive the arguments of its constructor.
  const SystemPaths& paths_;
  const std::optional<std::string>& candidate_;
  Config config_;
  std::vector<ConfigSource> sources_;  // read, and (with an error) not read
  std::vector<ConfigSource> read_;     // those read, in merge order
  Findings findings_;
  ConfigReport report_;
};

ConfigReport Checker::run() {
  report_.candidate = candidate_;
  Result<Config> loaded = inspect_config(candidate_, paths_, sources_);
  // Done before the result is tested, so that a failed load still reports which files were read.
  for (const ConfigSource& source : sources_) {
    if (source.error) continue;
    report_.files_read.push_back(source.path);
    read_.push_back(source);
  }
  if (!loaded) {
    // Without a merged configuration there are no values to judge. The file modes can still be
    // checked, since they need just the paths in sources_.
    error("configuration", 0,
          loaded.error() + " (every lookup of the module answers Unavail until this is fixed)");
    check_readable();
    report_.findings = findings_.take();
    return std::move(report_);
  }
  config_ = std::move(loaded).value();
  if (sources_.empty()) {
    report_.notes.push_back("no configuration file: every setting takes its default");
  }
  // Compared before the swap below; afterwards sources_ holds the read files alone.
  const bool all_read = read_.size() == sources_.size();
  // Must run before the swap, while sources_ still holds the files with an error.
  check_unread_files();
  // The checks below see the files that could be read; the lookups see none of them until the
  // others are fixed.
  std::swap(sources_, read_);
  check_keys();
  check_sections();
  list_domains();
  check_values();
  check_readable();
  if (!all_read) {
    // What the settings name (the user map, the program, the socket) is not known for sure
    // while a file that may set them cannot be read.
    report_.notes.push_back(
        "the user map, the mapping program, the cached users and the daemon socket are not "
        "checked until every file can be read");
    report_.findings = findings_.take();
    return std::move(report_);
  }
  check_user_map();
  check_mapping_script();
  check_account_collisions(config_, paths_, findings_);
  check_socket();
  check_caches();
  report_.findings = findings_.take();
  return std::move(report_);
}

// Reports each file that failed to load, with its line when the syntax is at fault.
void Checker::check_unread_files() {
  const std::string consequence =
      ": every lookup of the module answers Unavail until this is fixed";
  for (const ConfigSource& source : sources_) {
    if (!source.error) continue;
    const std::string& detail = *source.error;
    // A line number means the file was read but did not parse; 0 means it could not be read.
    if (source.lines.error_line != 0) {
      // The syntax message begins with "line N:" or "line N:P:", which the location now gives.
      std::string text = detail;
      std::size_t colon = text.find(':');
      if (text.rfind("line ", 0) == 0 && colon != std::string::npos) {
        std::size_t after = colon + 1;
        std::size_t position_end = text.find(':', after);
        if (position_end != std::string::npos && position_end > after &&
            text.find_first_not_of("0123456789", after) == position_end) {
          text = "at byte " + text.substr(after, position_end - after) + ":" +
                 text.substr(position_end + 1);
        } else {
          text = text.substr(after);
        }
      }
      error(source.path, source.lines.error_line, std::string(unicode::trim(text)) + consequence);
    } else {
      error(source.path, 0, "cannot be read: " + detail + consequence);
    }
  }
}

// Looks at [global] alone; keys in other sections are left to check_sections.
void Checker::check_keys() {
  for (const ConfigSource& source : sources_) {
    // The daemon writes its own file, with whatever keys it keeps there.
    if (source.path == paths_.cache_config) continue;
    for (const IniLines::Key& key : source.lines.keys) {
      if (key.section != kGlobal || is_known_key(key.key)) continue;
      error(source.path, key.line,
            "unknown key " + key.key + " in [global]" + suggestion(key.key) +
                ": the module ignores it");
    }
  }
}

// Finds settings that landed outside [global], where the section's name is taken as a domain and
// the setting has no effect.
void Checker::check_sections() {
  const IniDocument& document = config_.document();
  // Asks the merged document, so [global] in one file is enough. With no files at all run() has
  // already left a note.
  if (!sources_.empty() && !document.contains(kGlobal)) {
    std::string text = "no [global] section in any file read: every setting takes its default";
    if (document.contains(kDefaultSection)) {
      text +=
          ", and the keys written before any section header make the domain \"default\", "
          "to which short names are then sent";
    }
    // There is no line to point at, so the first file read stands for them all.
    warning(sources_.front().path, 0, std::move(text));
  }
  for (const ConfigSource& source : sources_) {
    if (source.path == paths_.cache_config) continue;
    // Made anew for each file: a misspelled header with five keys gives one error, at its first
    // key, but the same header in a second file gives another.
    std::set<std::string> reported;
    for (const IniLines::Key& key : source.lines.keys) {
      // Keys are expected in these two sections, so they are passed over.
      if (key.section == kGlobal || key.section == kBreakglass) continue;
      if (!reported.insert(key.section).second) continue;
      if (key.section == kDefaultSection) {
        error(source.path, key.line,
              key.key +
                  " stands before any section header: it belongs to the section [default], "
                  "which is taken as the domain \"default\", and is not read as a setting "
                  "(put [global] above it)");
      } else {
        error(source.path, key.line,
              key.key + " is in the section [" + key.section + "], which is taken as the domain " +
                  key.section + ": the module reads no key there (a misspelled [global]?)");
      }
    }
  }
}

// Lists the domains in the order get_configured_domains gives them and says where each name comes
// from. The first one is marked as the default.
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
    // "domains" is searched before "domain", so a name that stands in both is credited to
    // "domains".
    for (const char* key : {"domains", "domain"}) {
      std::optional<std::string> value = config_.get_value(kGlobal, key);
      if (!value) continue;
      Origin origin = last_written(sources_, key);
      std::string_view rest = *value;
      // Walks the comma-separated value: "a, b" gives "a", then " b", which is trimmed to "b".
      // Once a name is found the condition also keeps the second key from being searched.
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
      std::optional<std::string> origin = section_origin(sources_, domain);
      from = "section [" + domain + "]" + (origin ? " at " + *origin : std::string());
    }
    report_.domains.push_back({domain, i == 0, std::move(from)});
  }
}

// Repeats the module's own parsing of each value, so that a value it would silently replace by the
// default is reported.
void Checker::check_values() {
  if (std::optional<std::string> value = config_.get_value(kGlobal, "connection_timeout")) {
    if (!parse_seconds(*value)) {
      error(last_written(sources_, "connection_timeout"),
            "connection_timeout = " + *value +
                " does not parse (a number of seconds, digits only): the default " +
                std::to_string(kDefaultConnectionTimeout) + " is used");
    }
  }
  if (std::optional<std::string> value = config_.get_value(kGlobal, "cn_name_mapping")) {
    if (!parse_bool_word(*value)) {
      error(last_written(sources_, "cn_name_mapping"),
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
    // substr up to npos takes the whole rest, so the last piece is tested before the loop ends.
    // "a,,b" and "a," each hold an empty piece, and so does an empty value.
    while (true) {
      std::size_t comma = rest.find(',');
      if (unicode::trim(rest.substr(0, comma)).empty()) empty_piece = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!empty_piece) continue;
    std::string text = std::string(key) + " = " + *value + " holds an empty domain name";
    // An empty name in front matters more than one further on, since the first domain is the
    // default.
    if (!domains.empty() && domains.front().empty()) {
      text += ", which is the default domain: short names are asked for as \"name@\"";
    }
    warning(last_written(sources_, key), std::move(text));
  }
}

std::optional<std::string> Checker::closed_to_others(const std::string& path, bool list) const {
  // realpath follows symbolic links, so the modes tested are those of the real file and its real
  // directories. It allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;  // what cannot be resolved is reported by the reading
  std::string target = resolved.get();
  // Starts at 1 to skip the leading slash: for /etc/a/b it tests /etc, then /etc/a. The first
  // closed directory is returned, as nothing behind it can be reached.
  for (std::size_t slash = target.find('/', 1); slash != std::string::npos;
       slash = target.find('/', slash + 1)) {
    std::string directory = target.substr(0, slash);
    struct stat status {};
    // Entering a directory needs its execute bit; the read bit just lets its names be listed.
    if (::stat(directory.c_str(), &status) == 0 && (status.st_mode & S_IXOTH) == 0) {
      return "the directory " + directory + " (mode " + mode_text(status.st_mode) +
             ") cannot be entered by other users";
    }
  }
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) return std::nullopt;
  // Listing needs both bits, read for the names and execute to reach the files: 0755 passes, 0754
  // and 0750 do not.
  mode_t wanted = list ? (S_IROTH | S_IXOTH) : S_IROTH;
  if ((status.st_mode & wanted) != wanted) {
    return std::string(list ? "other users cannot list it" : "other users cannot read it") +
           " (mode " + mode_text(status.st_mode) + ")";
  }
  return std::nullopt;
}

// Judges by the mode bits for others, so it finds the trouble even when run as root, for whom each
// file opens.
void Checker::check_readable() {
  const std::string consequence =
      ": every lookup of a process not running as root fails (Unavail); root's own lookups, and "
      "korvanthel-check run as root, still work";
  for (const ConfigSource& source : sources_) {
    if (auto closed = closed_to_others(source.path, false)) {
      error(source.path, 0, "readable by root but not by other users: " + *closed + consequence);
    }
  }
  // A drop-in directory is tested on its own, because a closed one hides its files from other
  // users even when the files are readable. One that does not exist is no fault.
  for (const std::string* main :
       {&paths_.vendor_config, &paths_.runtime_config, &paths_.main_config}) {
    std::string directory = *main + ".d";
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
    if (auto closed = closed_to_others(directory, true)) {
      error(directory, 0, "drop-in directory open to root only: " + *closed + consequence);
    }
  }
}

// The cases go from no file, to a file not usable at all, to one closed to other users, to single
// lines. The first two end the check; a closed file still has its lines checked.
void Checker::check_user_map() {
  const std::string path = get_user_map_file(config_);
  const UserMap map = load_user_map(path);
  Origin origin = last_written(sources_, "user_map_file");
  if (map.file_missing()) {
    // The default path without a file is the usual case: no map.
    if (origin.source != nullptr && path != kDefaultUserMapFile) {
      error(origin, "user_map_file = " + path + ", which does not exist: no name is mapped by it");
    }
    return;
  }
  if (!map.unread_reason().empty()) {
    error(path, 0, map.unread_reason() + ": the lookups use no pair of it");
    return;
  }
  if (auto closed = closed_to_others(path, false)) {
    error(path, 0,
          "the user map is readable by root but not by other users: " + *closed +
              ": the lookups of every other user lose its pairs (names are then mapped "
              "by the later rules)");
  }
  // Read again as raw bytes, because the line check works on the text and not on the loaded pairs.
  FileContents text = read_whole_file(path);
  if (text.ok()) check_user_map_lines(path, text.bytes, findings_);
}

void Checker::check_mapping_script() {
  // No value means no program is configured, which is fine; a value that is empty means one is
  // configured but cannot be started.
  std::optional<std::string> program = get_name_mapping_script(config_);
  if (!program) return;
  Origin origin = last_written(sources_, "name_mapping_script");
  const std::string consequence =
      ": each lookup of a name without \"@\" logs the failure and asks for the name at the "
      "default domain, but the answer keeps its full account name (name@domain), since with a "
      "mapping program configured the name shown comes only from the program's cached answers";
  if (program->empty()) {
    error(origin, "name_mapping_script is empty: no program can be started" + consequence);
    return;
  }
  const bool has_slash = program->find('/') != std::string::npos;
  // A warning and not an error: from the right working directory the program may still be found.
  if (has_slash && program->front() != '/') {
    warning(origin, "name_mapping_script = " + *program +
                        " is a relative path: it is looked for from the working directory of each "
                        "program that looks a user up; give the full path");
  }
  std::optional<std::string> found;
  std::string not_executable;
  // The first candidate that is a regular file with an execute bit ends the search. Ones that do
  // not exist are passed over, and the first that exists but cannot be run is kept for the
  // message.
  for (const std::string& candidate : mapping_script_candidates(*program)) {
    struct stat status {};
    if (::stat(candidate.c_str(), &status) != 0) continue;
    // One execute bit of the three is enough to be chosen here; whether others may run the file is
    // tested apart below. 0750 is chosen and then reported, 0644 is passed over.
    if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
      if (not_executable.empty())
        not_executable = candidate + " (mode " + mode_text(status.st_mode) + ")";
      continue;
    }
    found = candidate;
    if ((status.st_mode & S_IXOTH) == 0) {
      error(origin, "name_mapping_script " + candidate + " (mode " + mode_text(status.st_mode) +
                        ") cannot be run by other users: their lookups ask for the name at "
                        "the default domain and show the answer by its full account name");
    }
    break;
  }
  // A program closed to others counts as found, so it gets its own error and not a second one
  // about a missing program.
  if (found) return;
  // A file that exists but cannot be run says more than "not found", so it is reported first.
  if (!not_executable.empty()) {
    error(origin,
          "name_mapping_script " + not_executable + " is not an executable file" + consequence);
  } else if (has_slash) {
    error(origin, "name_mapping_script " + *program + " does not exist" + consequence);
  } else {
    error(origin, "name_mapping_script " + *program + " is not found in " +
                      standard_command_path() +
                      ", the only directories searched for a name without \"/\" (never the "
                      "caller's PATH); give its full path" +
                      consequence);
  }
}

// Tests the socket in the order a client meets trouble: the path, the file, its type, its length,
// then a connection. The first failure is reported and ends the check.
void Checker::check_socket() {
  const std::string path = get_socket_path(config_);
  if (path.empty()) {
    error(last_written(sources_, "socket_path"),
          "socket_path is empty: no daemon can be reached, " + without_daemon());
    return;
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // errno is saved before the strings are built, since allocating them may change it. In this
    // block the name also hides the method error().
    int error = errno;
    warning(path, 0,
            (error == ENOENT ? std::string("no daemon socket (daemon not running?)")
                             : "the daemon socket cannot be inspected: " + errno_text(error)) +
                ": " + without_daemon());
    return;
  }
  if (!S_ISSOCK(status.st_mode)) {
    warning(path, 0,
            "not a socket (mode " + mode_text(status.st_mode) + "): no daemon can be reached");
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero needs a byte too, so a path as long as sun_path is already refused: on
  // Linux, with 108 bytes, 107 characters is the longest that fits.
  if (path.size() >= sizeof address.sun_path) {
    error(path, 0, "the socket path is too long for a Unix socket address");
    return;
  }
  // size() + 1 copies the terminating zero; the length test above keeps this within sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking, so that a daemon with a full queue gives EAGAIN at once instead of holding the
  // check up. UniqueFd closes the socket on each return.
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) {
    warning(path, 0, "cannot make a socket to test it: " + errno_text(errno));
    return;
  }
  // Connecting only: nothing is sent, so the daemon is not asked anything.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    report_.notes.push_back("daemon: " + path + " accepts connections");
    return;
  }
  // Saved at once, before another call can change errno.
  int error = errno;
  if (error == ECONNREFUSED) {
    warning(path, 0,
            "the socket refuses connections: a stale socket, left behind by a daemon that is no "
            "longer running (start the daemon again); " +
                without_daemon());
  } else if (error == EAGAIN) {
    warning(path, 0, "the daemon takes no more connections: its queue is full (is it stuck?)");
  } else {
    // Anything else, such as a socket this user may not write to, is shown with the system's own
    // text.
    warning(path, 0, "cannot connect to the daemon socket: " + errno_text(error));
  }
}

// A cache the module refuses (not sound, or broken) answers nothing while the daemon is away.
void Checker::check_caches() {
  // The paths are references into paths_, which outlives this array. Each is paired with the
  // statement for its own table, so that cache_problem judges it by the right one.
  const struct {
    const std::string& path;
    const char* create_table_statement;
  } caches[] = {{paths_.nss_cache_db, kNssPasswdCreateTable},
                {paths_.mapping_cache_db, kMappingCreateTable}};
  for (const auto& cache : caches) {
    if (std::optional<std::string> problem =
            cache_problem(cache.path, cache.create_table_statement)) {
      error(cache.path, 0, *problem);
    }
  }
}

}  // namespace

// Each comparison adds 0 or 1.
std::size_t ConfigReport::count(Severity severity) const {
  std::size_t n = 0;
  for (const Finding& finding : findings) n += finding.severity == severity;
  return n;
}

ConfigReport check_configuration(const SystemPaths& paths,
                                 const std::optional<std::string>& candidate) {
  // The Checker is a temporary that lives until the call ends; the report is returned by value and
  // keeps nothing of it.
  return Checker(paths, candidate).run();
}

// The exit status is 1 when there is at least one error; warnings and notes leave it at 0, in both
// forms of output.
int run_config_check(std::ostream& out, const ConfigCheckOptions& options,
                     const SystemPaths& paths) {
  ConfigReport report = check_configuration(paths, options.candidate);
  const std::size_t errors = report.count(Severity::Error);
  if (options.json) {
    out << config_report_json(report);
    return errors == 0 ? 0 : 1;
  }
  if (report.candidate)
    out << printable("checking: " + *report.candidate + " as the main file") << '\n';
  for (const std::string& file : report.files_read) out << printable("read: " + file) << '\n';
  for (const DomainNote& domain : report.domains) {
    // An empty domain name would leave a gap in the line, so it is spelled out.
    std::string shown = domain.name.empty() ? std::string("\"\" (empty)") : domain.name;
    out << printable("domain: " + shown + (domain.is_default ? ", the default domain" : "") + " (" +
                     domain.from + ")")
        << '\n';
  }
  for (const std::string& note : report.notes) out << printable(note) << '\n';
  for (const Finding& finding : report.findings) out << printable(finding_line(finding)) << '\n';
  out << findings_summary(errors, report.count(Severity::Warning)) << '\n';
  return errors == 0 ? 0 : 1;
}

}  // namespace korvanthel::check
