// SPDX-License-Identifier: LGPL-2.1-or-later
// Owners of SQLite connections and statements, and the statement steps every cache table uses.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cache/sqlite_fork_guard.h"

namespace korvanthel {

struct SqliteCloser {
  void operator()(sqlite3* db) const {
    SqliteCallGuard guard;
    sqlite3_close_v2(db);
  }
};
struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const {
    SqliteCallGuard guard;
    sqlite3_finalize(stmt);
  }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// An empty statement when SQLite refuses sql.
SqliteStatement prepare(sqlite3* db, const char* sql);

// Binds text as UTF-8 without a copy: text must outlive the statement's next step.
bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text);

// The column's text, when it is text and valid UTF-8.
bool read_text(sqlite3_stmt* stmt, int column, std::string& out);

// The column's id, when it is an integer from 0 to 4294967295.
bool read_id(sqlite3_stmt* stmt, int column, std::uint32_t& out);

// True when the column holds exactly this integer, or exactly this text.
bool column_is(sqlite3_stmt* stmt, int column, std::int64_t value);
bool column_is(sqlite3_stmt* stmt, int column, std::string_view text);

}  // namespace korvanthel
