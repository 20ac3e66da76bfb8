/*
 * Translates account names between their local form and the form the daemon is asked for. Towards
 * the directory, a name passes tests for blank, local and never-sent names, then the
 * administrator's script if one is set, and last the default domain rule. What the script answers
 * is stored, by root processes only, in an SQLite table; the opposite direction reads that table
 * when a script is configured and otherwise just strips the default domain. A failing script or
 * cache does not end a translation: the next rule or the unchanged name takes over.
 */
#include "nss/mapping.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/errno_text.h"
#include "base/log.h"
#include "base/unicode.h"
#include "nss/etc_files.h"
#include "nss/settings.h"
#include "nss/trace.h"

namespace korvanthel {

const char* const kMappingCreateTable =
    "CREATE TABLE IF NOT EXISTS mapping (\n"
    "                        upn TEXT PRIMARY KEY,\n"
    "                        mapped_name TEXT NOT NULL\n"
    "                     )";

namespace {

// The account is the primary key, so a new local name for it replaces the old row. Nothing makes
// mapped_name unique: two accounts may carry the same local name.
constexpr const char* kInsertMapping =
    "INSERT OR REPLACE INTO mapping (upn, mapped_name) VALUES (?1, ?2)";
constexpr const char* kSelectMapping = "SELECT mapped_name FROM mapping WHERE upn = ?1";

bool has_at_sign(std::string_view name) { return name.find('@') != std::string_view::npos; }

// Service accounts of the display manager and probes of PAM modules, which the directory never
// knows: asking the daemon for them would only cost a round trip.
bool is_never_sent(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kExact = {"gdm", "sssd", "systemd-coredump",
                                                             "gnome-initial-setup"};
  for (std::string_view exact : kExact) {
    if (name == exact) return true;
  }
  // Prefix tests of 11 and 21 characters, so gdm-greeter-2 is caught as well. substr cuts a
  // shorter name at its end, so no length check is needed.
  return name.substr(0, 11) == "gdm-greeter" || name.substr(0, 21) == "pam_unix_non_existent";
}

// The whole file is checked on every call (one bad line makes it list nobody), but only its
// names are kept.
bool is_local_account(std::string_view name, const SystemPaths& paths) {
  return passwd_file_lists(read_account_file(paths.passwd_file), name);
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  // Only ERANGE is worth another try: a path of 5000 bytes fails at 4096 and fits at 8192.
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
    return text + describe_wait_status(outcome.wait_status) + ", printed \"" +
           unicode::decode_lossy(outcome.stdout_bytes) + "\"";
  });
  if (outcome.kind == ScriptOutcome::Kind::StartFailed) {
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
  // Trimming drops the newline that programs usually print at the end. It also turns an answer of
  // blanks into an empty text, which the caller reads as not a directory user.
  return std::string(unicode::trim(unicode::decode_lossy(outcome.stdout_bytes)));
}

std::string with_default_domain(std::string_view name, bool cn_name_mapping,
                                const std::vector<std::string>& domains) {
  // Only the first configured domain is ever added: with corp and lab, user1 becomes user1@corp. A
  // name that holds an at sign already keeps it as written.
  if (!cn_name_mapping || has_at_sign(name) || domains.empty()) {
    trace::note("mapping", [&] {
      std::string why = has_at_sign(name) ? "it holds an at sign"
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

std::optional<std::string> map_local_to_directory(const Config& config, std::string_view name,
                                                  const SystemPaths& paths) {
  std::optional<std::string> script = get_name_mapping_script(config);
  bool cn_name_mapping = get_cn_name_mapping(config);
  std::vector<std::string> domains = get_configured_domains(config);

  if (unicode::trim(name).empty()) {
    trace::note("mapping", [] { return std::string("an empty name is never asked for"); });
    return std::nullopt;
  }
  // This has to come before the never-sent test: a gdm listed in the passwd file is returned
  // unchanged, while an unlisted one gives nothing.
  if (is_local_account(name, paths)) {
    trace::note("mapping", [&] {
      return paths.passwd_file + " lists " + std::string(name) + ": asked for unchanged";
    });
    return std::string(name);
  }
  if (is_never_sent(name)) {
    trace::note("mapping", [&] { return std::string(name) + " is a name never sent to the daemon"; });
    return std::nullopt;
  }

  if (!has_at_sign(name) && script) {
    // Only root processes get a writable handle; any other would open the file to store nothing.
    Result<CacheDb> cache = ::getuid() == 0 ? open_cache_db(paths.mapping_cache_db,
                                                            kMappingCreateTable, /*want_write=*/true)
                                            : Result<CacheDb>(CacheDb{});
    // Empty and missing differ: an empty answer ends the translation with nothing, while a missing
    // one, after a failed start or run, falls through to the default domain rule.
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

std::string map_directory_to_local(const Config& config, std::string_view name,
                                   const SystemPaths& paths) {
  std::size_t at = name.find('@');
  // Only names with exactly one at sign are translated; user1 and a@b@c come back unchanged.
  if (at == std::string_view::npos || name.find('@', at + 1) != std::string_view::npos) {
    return std::string(name);
  }
  std::vector<std::string> domains = get_configured_domains(config);
  std::string default_domain = unicode::to_lower(domains.empty() ? "" : domains.front());

  if (!get_name_mapping_script(config)) {
    // The domain is compared in lower case but the local part keeps its spelling: with default
    // domain corp, User1@CORP gives User1.
    if (get_cn_name_mapping(config) &&
        unicode::to_lower(name.substr(at + 1)) == default_domain) {
      return std::string(name.substr(0, at));
    }
    return std::string(name);
  }
  Result<CacheDb> cache =
      open_cache_db(paths.mapping_cache_db, kMappingCreateTable, /*want_write=*/false);
  if (!cache) return std::string(name);
  std::string local = lookup_mapping(*cache, name);
  trace::note("mapping", [&] {
    return local == name ? paths.mapping_cache_db + " has no local name for " + std::string(name)
                         : paths.mapping_cache_db + " gives " + local + " for " + std::string(name);
  });
  return local;
}

Status<> store_mapping(CacheDb& cache, std::string_view account, std::string_view local_name) {
  // A pair of equal names needs no row, because lookup_mapping gives back the account itself when
  // it finds none.
  if (!has_at_sign(account) || account == local_name) return Ok{};
  if (!cache.connection || !cache.writable) return Ok{};
  std::string text;
  {
    SqliteCallGuard guard;
    sqlite3* db = cache.connection.get();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, kInsertMapping, -1, &raw, nullptr);
    SqliteStatement stmt(raw);
    if (rc == SQLITE_OK) {
      // SQLITE_STATIC makes SQLite use the bytes in place without a copy; that holds because both
      // views outlive stmt.
      rc = sqlite3_bind_text64(stmt.get(), 1, account.data(), account.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_bind_text64(stmt.get(), 2, local_name.data(), local_name.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_DONE) return Ok{};
    // Copied while guard and stmt still exist, as the message belongs to the connection and a
    // later call on it may overwrite it.
    text = sqlite3_errmsg(db);
  }
  log::error(log::kTargetMapping,
             "Failed to insert name mapping for " + std::string(account) + ": " + text);
  return fail(std::move(text));
}

std::string lookup_mapping(CacheDb& cache, std::string_view account) {
  if (!cache.connection || account.empty() || !has_at_sign(account)) return std::string(account);
  SqliteCallGuard guard;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(cache.connection.get(), kSelectMapping, -1, &raw, nullptr) != SQLITE_OK) {
    return std::string(account);
  }
  SqliteStatement stmt(raw);
  // The order matters: the step runs only after a good bind, and the type is read only once there
  // is a row. The comparison in the query is case-sensitive, so User1@corp does not find a row
  // stored for user1@corp.
  if (sqlite3_bind_text64(stmt.get(), 1, account.data(), account.size(), SQLITE_STATIC,
                          SQLITE_UTF8) != SQLITE_OK ||
      sqlite3_step(stmt.get()) != SQLITE_ROW ||
      sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) {
    return std::string(account);
  }
  const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
  if (text == nullptr) return std::string(account);
  // The byte count is asked for after the text, when it is the length of the UTF-8 form; using it
  // keeps a zero byte inside the name, which a plain C string would cut off.
  std::string local(reinterpret_cast<const char*>(text),
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
  if (!unicode::is_valid_utf8(local)) return std::string(account);
  return local;
}

}  // namespace korvanthel
