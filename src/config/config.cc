// SPDX-License-Identifier: LGPL-2.1-or-later
// Finding and merging the configuration files. Every call reads the files afresh; nothing here
// logs, writes or keeps state.
#include "config/config.h"
#include "base/utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/errno_text.h"
#include "base/read_file.h"
#include "base/trace.h"
#include "base/unicode.h"

namespace korvanthel {

std::optional<std::string> Config::get_value(std::string_view section, std::string_view key) const {
  auto found_section = document_.find(unicode::to_lower(section));
  if (found_section == document_.end()) return std::nullopt;
  auto found_key = found_section->second.find(unicode::to_lower(key));
  if (found_key == found_section->second.end()) return std::nullopt;
  return found_key->second;
}

std::vector<std::string> Config::list_sections() const {
  std::vector<std::string> names;
  names.reserve(document_.size());
  for (const auto& [name, keys] : document_) names.push_back(name);
  return names;
}

void Config::merge(const IniDocument& other) {
  for (const auto& [name, keys] : other) {
    IniSection& target = document_[name];
    for (const auto& [key, value] : keys) target[key] = value;
  }
}

namespace {

// Paths go into messages as UTF-8 text even when the file system name is not.
std::string shown(const std::string& path) { return unicode::decode_lossy(path); }

// The error number is taken as an argument so that building the text cannot disturb it.
std::string inspect_failure(const std::string& path, int error) {
  return "failed to inspect " + shown(path) + ": " + errno_text(error);
}

std::string listing_failure(const std::string& directory, int error) {
  return "failed to read drop-in directory " + shown(directory) + ": " + errno_text(error);
}

// The components of a path as a path comparison sees them: repeated and trailing separators
// and inner "." components carry no meaning; a leading "." and ".." do.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    bool leading = parts.empty();
    if (!part.empty() && (part != "." || leading)) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::optional<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  while (true) {
    ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);  // possibly truncated: try again with more room
  }
}

class Loader {
 public:
  Loader(const SystemPaths& paths, std::vector<ConfigSource>* sources)
      : paths_(paths), sources_(sources) {}

  Result<Config> run(const std::string& path);
  // An inspection: main_file in place of the chosen main file, and each file that fails recorded
  // in the sources instead of ending the load.
  Result<Config> inspect(const std::optional<std::string>& main_file);

 private:
  Result<bool> is_masked(const std::string& path, const struct stat* known) const;
  Status<> load_main(const std::vector<std::string>& candidates);
  Status<> collect_drop_ins(const std::string& directory);
  Status<> collect_entry(const std::string& directory, const struct dirent& entry);
  Status<> load_file(const std::string& path, const struct stat* known = nullptr);
  Status<> read_and_merge(const std::string& path);
  Status<> load_drop_ins_and_cache_file(const std::vector<std::string>& candidates);
  // Ends the load with message, or in an inspection records detail as path's error and goes on.
  Status<> file_failed(const std::string& path, const std::string& detail, std::string message);

  const SystemPaths& paths_;
  std::vector<ConfigSource>* sources_;
  bool keep_going_ = false;
  Config config_;
  std::map<std::string, std::string> drop_ins_;  // file name -> path, in byte order of names
};

// known: the path's status as this load has just queried it, which need not be asked again.
Result<bool> Loader::is_masked(const std::string& path, const struct stat* known) const {
  struct stat status {};
  if (known != nullptr) {
    status = *known;
  } else if (lstat(path.c_str(), &status) != 0) {
    return fail(inspect_failure(path, errno));
  }
  if (S_ISLNK(status.st_mode)) {
    std::optional<std::string> target = read_link(path);
    return target.has_value() && same_path(*target, paths_.mask_target);
  }
  if (S_ISREG(status.st_mode)) return status.st_size == 0;
  return false;
}

Status<> Loader::load_main(const std::vector<std::string>& candidates) {
  const std::string* chosen = nullptr;
  struct stat chosen_status {};
  for (const std::string& candidate : candidates) {
    struct stat status {};
    if (lstat(candidate.c_str(), &status) == 0) {
      chosen = &candidate;  // the last one that exists wins; the others are not read
      chosen_status = status;
    } else if (errno != ENOENT) {
      return fail(inspect_failure(candidate, errno));
    } else {
      trace::note("config", [&] { return shown(candidate) + ": absent"; });
    }
  }
  trace::note("config", [&] {
    return chosen ? "main file " + shown(*chosen) + " (any other candidate that exists is not read)"
                  : std::string("no main file");
  });
  if (chosen == nullptr) return Ok{};
  return load_file(*chosen, &chosen_status);
}

bool has_conf_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "conf";
}

Status<> Loader::collect_drop_ins(const std::string& directory) {
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) {
    int error = errno;
    if (error == ENOENT) {
      trace::note("config", [&] { return "drop-in directory " + shown(directory) + ": absent"; });
      return Ok{};
    }
    return fail(listing_failure(directory, error));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owner(handle, &closedir);
  while (true) {
    errno = 0;
    const struct dirent* entry = readdir(handle);
    if (entry == nullptr) {
      int error = errno;
      if (error == 0) return Ok{};
      return fail(listing_failure(directory, error));
    }
    if (!has_conf_extension(entry->d_name)) continue;
    if (auto collected = collect_entry(directory, *entry); !collected) return collected;
  }
}

Status<> Loader::collect_entry(const std::string& directory, const struct dirent& entry) {
  std::string path = directory + "/" + entry.d_name;
  bool regular = entry.d_type == DT_REG;
  bool link = entry.d_type == DT_LNK;
  if (entry.d_type == DT_UNKNOWN) {  // file systems that do not report the type in the listing
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
      int error = errno;
      return fail("failed to inspect drop-in " + shown(path) + ": " + errno_text(error));
    }
    regular = S_ISREG(status.st_mode);
    link = S_ISLNK(status.st_mode);
  }
  if (link) {
    std::optional<std::string> target = read_link(path);
    if (target.has_value() && same_path(*target, paths_.mask_target)) {
      regular = true;  // a masking link: collected so that it hides lower drop-ins
    } else {
      struct stat status {};
      regular = stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    }
  }
  if (!regular) {
    trace::note("config", [&] { return shown(path) + ": not a regular file, skipped"; });
    return Ok{};
  }
  std::string& slot = drop_ins_[entry.d_name];
  trace::note("config", [&] {
    return slot.empty() ? "drop-in " + shown(path)
                        : "drop-in " + shown(path) + " hides " + shown(slot);
  });
  slot = std::move(path);
  return Ok{};
}

Status<> Loader::load_file(const std::string& path, const struct stat* known) {
  Result<bool> masked = is_masked(path, known);
  if (!masked) return fail(std::move(masked).error());
  if (*masked) {
    trace::note("config", [&] { return shown(path) + ": masked, not read"; });
    return Ok{};
  }
  if (!utf8::is_valid(path)) {
    return file_failed(path, "the path is not valid UTF-8",
                       "configuration path is not valid UTF-8: " + shown(path));
  }
  return read_and_merge(path);
}

// The text of the file, or the I/O error's text: a file that fails part-way is not used at all.
// The reader does not block, so a FIFO put in place of a file cannot hang every lookup of the host.
Result<std::string> read_text(const std::string& path) {
  FileContents file = read_whole_file(path, kMaxConfigFileBytes);
  if (file.error == EFBIG) {
    return fail("larger than " + std::to_string(kMaxConfigFileBytes) +
                " bytes, the most a configuration file may hold");
  }
  if (!file.ok()) return fail(errno_text(file.error));
  if (!utf8::is_valid(file.bytes)) {
    return fail(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(file.bytes);
}

Status<> Loader::file_failed(const std::string& path, const std::string& detail,
                             std::string message) {
  if (!keep_going_) return fail(std::move(message));
  sources_->push_back({path, {}, detail});
  return Ok{};
}

Status<> Loader::read_and_merge(const std::string& path) {
  IniLines lines;
  auto failed = [&](const std::string& detail) {
    if (keep_going_) {
      sources_->push_back({path, std::move(lines), detail});
      return Status<>(Ok{});
    }
    return Status<>(fail("failed to read config from " + shown(path) +
                         " - cannot start up: couldn't read " + shown(path) + ": " + detail +
                         " Quitting."));
  };
  Result<std::string> text = read_text(path);
  if (!text) return failed(text.error());
  Result<IniDocument> document = parse_ini(*text, sources_ != nullptr ? &lines : nullptr);
  if (!document) return failed(document.error());
  config_.merge(*document);
  if (sources_ != nullptr) sources_->push_back({path, std::move(lines), std::nullopt});
  trace::note("config", [&] { return shown(path) + ": read"; });
  return Ok{};
}

Result<Config> Loader::run(const std::string& path) {
  std::vector<std::string> candidates{path};
  if (path == paths_.main_config) {
    candidates = {paths_.vendor_config, paths_.runtime_config, paths_.main_config};
  }
  if (auto main = load_main(candidates); !main) return fail(std::move(main).error());
  if (auto rest = load_drop_ins_and_cache_file(candidates); !rest) {
    return fail(std::move(rest).error());
  }
  return std::move(config_);
}

Result<Config> Loader::inspect(const std::optional<std::string>& main_file) {
  keep_going_ = true;
  const std::vector<std::string> installed{paths_.vendor_config, paths_.runtime_config,
                                           paths_.main_config};
  if (!main_file) {
    if (auto main = load_main(installed); !main) return fail(std::move(main).error());
  } else {
    struct stat status {};
    if (lstat(main_file->c_str(), &status) != 0) {
      int error = errno;
      sources_->push_back({*main_file, {}, errno_text(error)});
    } else if (auto main = load_file(*main_file, &status); !main) {
      return fail(std::move(main).error());
    }
  }
  if (auto rest = load_drop_ins_and_cache_file(installed); !rest) {
    return fail(std::move(rest).error());
  }
  return std::move(config_);
}

Status<> Loader::load_drop_ins_and_cache_file(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (auto collected = collect_drop_ins(candidate + ".d"); !collected) {
      return fail(std::move(collected).error());
    }
  }
  for (const auto& [name, drop_in] : drop_ins_) {
    if (auto loaded = load_file(drop_in); !loaded) return fail(std::move(loaded).error());
  }
  struct stat status {};
  if (stat(paths_.cache_config.c_str(), &status) == 0) {
    if (auto cached = read_and_merge(paths_.cache_config); !cached) {
      return fail(std::move(cached).error());
    }
  } else {
    trace::note("config", [&] { return shown(paths_.cache_config) + ": absent or unreadable"; });
  }
  return Ok{};
}

}  // namespace

Result<Config> load_config(const std::optional<std::string>& path, const SystemPaths& paths,
                           std::vector<ConfigSource>* sources) {
  return Loader(paths, sources).run(path.value_or(paths.main_config));
}

Result<Config> inspect_config(const std::optional<std::string>& main_file, const SystemPaths& paths,
                              std::vector<ConfigSource>& sources) {
  return Loader(paths, &sources).inspect(main_file);
}

}  // namespace korvanthel
