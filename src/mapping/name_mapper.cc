// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/name_mapper.h"

#include <errno.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/trace.h"
#include "base/unicode.h"
#include "mapping/etc_files.h"
#include "mapping/mapping.h"
#include "mapping/mapping_script.h"

namespace korvanthel {

// Turns a local user name into the account name to ask the daemon for, and an account name back
// into a local one. to_directory tries its cases in a fixed order: blank name, local account,
// never-sent name, administrator's program, default domain. A name the program translates is
// stored in the mapping cache, and to_local reads that cache to reverse it. Without a program,
// to_local instead strips the first configured domain.
bool has_at_sign(std::string_view name) { return name.find('@') != std::string_view::npos; }

namespace {

// Service accounts of the display manager and probes of PAM modules, which the directory never
// knows: asking the daemon for them would only cost a round trip.
bool is_never_sent(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kExact = {"gdm", "sssd", "systemd-coredump",
                                                             "gnome-initial-setup"};
  for (std::string_view exact : kExact) {
    if (name == exact) return true;
  }
  // Prefix tests: substr stops at the end of a shorter name, so "gdm-greeter-2" matches and
  // "gdm-greet" does not. The lengths 11 and 21 must stay equal to those of the literals, or the
  // comparison can never hold.
  return name.substr(0, 11) == "gdm-greeter" || name.substr(0, 21) == "pam_unix_non_existent";
}

// The whole file is checked on every call (one bad line makes it list nobody), but only its
// names are kept.
bool is_local_account(std::string_view name, const SystemPaths& paths) {
  return passwd_file_lists(read_account_file(paths.passwd_file), name);
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  // getcwd reports ERANGE when the path does not fit, so the buffer doubles from 4096 to 8192 and
  // so on. Any other error ends the loop with an empty text.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      log::error(log::kTargetConfig, "No working dir: " + errno_text(errno));
      return std::string();
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The script's answer for name: a directory account name, an empty text (the name must not be
// sent), or nothing when the script could not give one.
std::optional<std::string> ask_script(const std::string& script, std::string_view name) {
  ScriptOutcome outcome = run_name_mapping_script(script, std::string(name));
  trace::note("mapping", [&] {
    std::string text = "program " + script + " run for " + std::string(name) + ": ";
    if (outcome.kind == ScriptOutcome::Kind::StartFailed) {
      return text + "could not be started (" + errno_text(outcome.start_errno) + ")";
    }
    return text + wait_status_text(outcome.wait_status) + ", printed \"" +
           unicode::decode_lossy(outcome.stdout_bytes) + "\"";
  });
  if (outcome.kind == ScriptOutcome::Kind::StartFailed) {
    // The working directory serves only this message, so it is not looked up when logging is off.
    if (log::enabled()) {
      std::string cwd = working_directory();
      log::error(log::kTargetConfig, "Failed to execute script `" + script + "` from `" + cwd +
                                         "`: " + errno_text(outcome.start_errno));
    }
    return std::nullopt;
  }
  if (!outcome.succeeded()) {
    log::error(log::kTargetConfig,
               "Script execution failed with error: " + describe_wait_status(outcome.wait_status));
    return std::nullopt;
  }
  // Trimming drops the newline a program usually prints, and turns output of nothing but white
  // space into the empty answer. The copy is made while the decoded temporary that trim views is
  // still alive.
  return std::string(unicode::trim(unicode::decode_lossy(outcome.stdout_bytes)));
}

std::string with_default_domain(std::string_view name, bool cn_name_mapping,
                                const std::vector<std::string>& domains) {
  if (!cn_name_mapping || has_at_sign(name) || domains.empty()) {
    trace::note("mapping", [&] {
      std::string why = has_at_sign(name)  ? "it holds an at sign"
                        : !cn_name_mapping ? "cn_name_mapping is false"
                                           : "no domain is configured";
      return std::string(name) + " is asked for unchanged: " + why;
    });
    return std::string(name);
  }
  std::string account(name);
  account += '@';
  account += domains.front();
  trace::note("mapping", [&] {
    return std::string(name) + " is asked for as " + account + " (default domain " +
           domains.front() + ")";
  });
  return account;
}

}  // namespace

std::optional<std::string> NameMapper::to_directory(std::string_view name) {
  const std::optional<std::string>& script = settings_.name_mapping_script();
  const bool cn_name_mapping = settings_.cn_name_mapping();
  const std::vector<std::string>& domains = settings_.domains();

  if (unicode::trim(name).empty()) {
    trace::note("mapping", [] { return std::string("an empty name is never asked for"); });
    return std::nullopt;
  }
  if (is_local_account(name, paths_)) {
    trace::note("mapping", [&] {
      return paths_.passwd_file + " lists " + std::string(name) + ": asked for unchanged";
    });
    return std::string(name);
  }
  if (is_never_sent(name)) {
    trace::note("mapping",
                [&] { return std::string(name) + " is a name never sent to the daemon"; });
    return std::nullopt;
  }

  if (!has_at_sign(name) && script) {
    Result<CacheDb> cache = open_cache_db_to_write(paths_.mapping_cache_db, kMappingCreateTable);
    if (!cache) trace::note("mapping", [&] { return "no mapping cache: " + cache.error(); });
    if (std::optional<std::string> answer = ask_script(*script, name)) {
      if (answer->empty()) {
        trace::note("mapping", [] {
          return std::string("the program printed nothing: not a directory user, not asked for");
        });
        return std::nullopt;
      }
      trace::note("mapping", [&] { return std::string(name) + " is asked for as " + *answer; });
      if (cache) {
        Status<> stored = store_mapping(*cache, *answer, name);
        if (!stored) {
          log::error(log::kTargetConfig, "Failed to cache name mapping for " + std::string(name) +
                                             " as " + *answer + ": " + stored.error());
        }
      }
      return answer;
    }
  }
  return with_default_domain(name, cn_name_mapping, domains);
}

const UserMap& NameMapper::user_map() {
  if (!user_map_) user_map_ = load_user_map(settings_.user_map_file());
  return *user_map_;
}

std::string NameMapper::to_local(std::string_view directory_name) {
  const std::size_t at = directory_name.find('@');
  if (at == std::string_view::npos || directory_name.find('@', at + 1) != std::string_view::npos) {
    return std::string(directory_name);
  }
  if (!settings_.name_mapping_script()) {
    if (!settings_.cn_name_mapping()) return std::string(directory_name);
    if (!first_domain_lower_) {
      const std::vector<std::string>& domains = settings_.domains();
      first_domain_lower_ = unicode::to_lower(domains.empty() ? "" : domains.front());
    }
    if (unicode::to_lower(directory_name.substr(at + 1)) == *first_domain_lower_) {
      return std::string(directory_name.substr(0, at));
    }
    return std::string(directory_name);
  }
  if (!mapping_cache_tried_) {
    mapping_cache_tried_ = true;
    auto cache = open_cache_db(paths_.mapping_cache_db, kMappingCreateTable, /*want_write=*/false);
    if (cache) {
      mapping_cache_ = std::move(cache).value();
    } else {
      trace::note("mapping", [&] { return "no mapping cache: " + cache.error(); });
    }
  }
  if (!mapping_cache_) return std::string(directory_name);
  std::string local = lookup_mapping(*mapping_cache_, directory_name);
  trace::note("mapping", [&] {
    return local == directory_name
               ? paths_.mapping_cache_db + " has no local name for " + std::string(directory_name)
               : paths_.mapping_cache_db + " gives " + local + " for " +
                     std::string(directory_name);
  });
  return local;
}

}  // namespace korvanthel
