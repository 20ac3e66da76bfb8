// SQLite cache databases: the NSS cache of directory users, and the opening rules shared with
// the name-mapping cache.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "daemon_client/protocol.h"

namespace korvanthel {

inline constexpr std::int64_t CACHE_FRESHNESS_SECONDS = 172800;

extern const char* const kNssPasswdCreateTable;

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// A handle on one cache database: possibly no connection, writable only when opened read-write.
struct CacheDb {
  SqliteHandle connection;
  bool writable = false;
};
using NssCache = CacheDb;

// real_uid is the process's real user id; tests pass another to exercise both branches.
Result<CacheDb> open_cache_db(const std::string& path, const char* create_table_statement,
                              bool want_write, unsigned real_uid);
Result<CacheDb> open_cache_db(const std::string& path, const char* create_table_statement,
                              bool want_write);

// Writes the user if the handle is writable; errors are dropped.
void store_user(CacheDb& cache, const NssUser& user);

// Several stores in one transaction, for enumerations: the same rows as storing one by one.
void store_users(CacheDb& cache, const std::vector<const NssUser*>& users);

// A fresh cached user, or nothing.
std::optional<NssUser> lookup_user(CacheDb& cache, std::string_view name);
std::optional<NssUser> lookup_user(CacheDb& cache, std::uint32_t uid);

// Every fresh cached user, in the order SQLite delivers them.
std::vector<NssUser> list_users(CacheDb& cache);

// Whole seconds since 1970 on the wall clock; 0 before 1970.
std::int64_t unix_now();

}  // namespace korvanthel
