// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/sqlite_statement.h"

#include "base/utf8.h"

namespace korvanthel {

// Prepares statements and moves single values between them and C++ types, for code that binds,
// reads or compares cache rows. Preparing takes the fork guard itself; the other helpers take
// none, so a caller that needs it holds it around them. The readers check a column's storage class
// before fetching its value, because SQLite would otherwise convert it, and a mismatch comes back
// as false.
SqliteStatement prepare(sqlite3* db, const char* sql) {
  SqliteCallGuard guard;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return SqliteStatement();
  return SqliteStatement(raw);
}

bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) ==
         SQLITE_OK;
}

bool read_text(sqlite3_stmt* stmt, int column, std::string& out) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return false;
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (text == nullptr) return false;  // out of memory
  // The length comes from SQLite, not from a terminator, so an embedded NUL is kept. out is
  // already overwritten when the UTF-8 check fails.
  out.assign(reinterpret_cast<const char*>(text),
             static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  return utf8::is_valid(out);
}

bool read_id(sqlite3_stmt* stmt, int column, std::uint32_t& out) {
  if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return false;
  sqlite3_int64 value = sqlite3_column_int64(stmt, column);
  // 4294967295 passes; 4294967296 would wrap to 0, root's id, in the cast below.
  if (value < 0 || value > 0xFFFFFFFFll) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool column_is(sqlite3_stmt* stmt, int column, std::int64_t value) {
  return sqlite3_column_type(stmt, column) == SQLITE_INTEGER &&
         sqlite3_column_int64(stmt, column) == value;
}

bool column_is(sqlite3_stmt* stmt, int column, std::string_view text) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return false;
  const unsigned char* stored = sqlite3_column_text(stmt, column);
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  return stored != nullptr && std::string_view(reinterpret_cast<const char*>(stored), size) == text;
}

}  // namespace korvanthel
