// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/mapping.h"

#include "base/log.h"
#include "base/unicode.h"
#include "config/lookup_settings.h"
#include "mapping/name_mapper.h"

namespace korvanthel {

// The primary key on upn keeps one row per account, which is what lets kInsertMapping replace an
// earlier answer instead of adding a second.
const char* const kMappingCreateTable =
    "CREATE TABLE IF NOT EXISTS mapping (\n"
    "                        upn TEXT PRIMARY KEY,\n"
    "                        mapped_name TEXT NOT NULL\n"
    "                     )";

namespace {

constexpr const char* kInsertMapping =
    "INSERT OR REPLACE INTO mapping (upn, mapped_name) VALUES (?1, ?2)";
constexpr const char* kSelectMapping = "SELECT mapped_name FROM mapping WHERE upn = ?1";

}  // namespace

std::optional<std::string> map_local_to_directory(const Config& config, std::string_view name,
                                                  const SystemPaths& paths) {
  // NameMapper borrows settings, so it must be a named local that outlives the call.
  LookupSettings settings(config);
  return NameMapper(settings, paths).to_directory(name);
}

std::string map_directory_to_local(const Config& config, std::string_view name,
                                   const SystemPaths& paths) {
  LookupSettings settings(config);
  return NameMapper(settings, paths).to_local(name);
}

Status<> store_mapping(CacheDb& cache, std::string_view account, std::string_view local_name) {
  if (!has_at_sign(account) || account == local_name) return Ok{};
  if (!cache.connection || !cache.writable) return Ok{};
  std::string text;
  {
    // The program has answered already: the answer does not wait for another process's lock.
    NoBusyWait no_wait(cache.busy.get());
    SqliteCallGuard guard;
    sqlite3* db = cache.connection.get();
    SqliteStatement stmt = prepare(db, kInsertMapping);
    if (stmt && bind_text(stmt.get(), 1, account) && bind_text(stmt.get(), 2, local_name) &&
        sqlite3_step(stmt.get()) == SQLITE_DONE) {
      return Ok{};
    }
    text = sqlite3_errmsg(db);
  }
  log::error(log::kTargetMapping,
             "Failed to insert name mapping for " + std::string(account) + ": " + text);
  return fail(std::move(text));
}

std::string lookup_mapping(CacheDb& cache, std::string_view account) {
  if (!cache.connection || account.empty() || !has_at_sign(account)) return std::string(account);
  SqliteCallGuard guard;
  SqliteStatement stmt = prepare(cache.connection.get(), kSelectMapping);
  std::string local;
  // The tests run in order and stop at the first failure. A missing row, an SQL error and an
  // unreadable column all give the account unchanged, so callers cannot tell a miss from a
  // failure.
  if (!stmt || !bind_text(stmt.get(), 1, account) || sqlite3_step(stmt.get()) != SQLITE_ROW ||
      !read_text(stmt.get(), 0, local)) {
    return std::string(account);
  }
  return local;
}

}  // namespace korvanthel
