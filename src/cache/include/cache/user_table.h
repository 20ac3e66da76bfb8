// SPDX-License-Identifier: LGPL-2.1-or-later
// The cache's table of directory users, derived from the description of a user's fields
// (daemon_client/nss_user.h): one column per field, in the fields' order, named and typed after
// it, then last_updated; the statements that create, write and read the table; and the binding
// and reading of one row. The texts are built when compiling.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/user_view.h"
#include "daemon_client/nss_user.h"

namespace korvanthel {

// A statement's text of at most kCapacity characters, built in constant expressions: more than
// that does not compile.
template <std::size_t kCapacity>
class SqlText {
 public:
  constexpr SqlText& operator<<(std::string_view piece) {
    for (char c : piece) text_[size_++] = c;
    return *this;
  }
  // A positional parameter, ?1 and up.
  constexpr SqlText& parameter(std::size_t number) {
    char digits[20] = {};
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    text_[size_++] = '?';
    while (count > 0) text_[size_++] = digits[--count];
    return *this;
  }

  constexpr const char* c_str() const { return text_; }
  constexpr std::string_view view() const { return {text_, size_}; }
  constexpr std::size_t size() const { return size_; }

 private:
  char text_[kCapacity + 1] = {};
  std::size_t size_ = 0;
};

namespace user_table_detail {

inline constexpr std::size_t kRoom = 1024;

// The text kBuild makes, in an SqlText of exactly its size.
template <SqlText<kRoom> (*kBuild)()>
constexpr auto fitted() {
  constexpr SqlText<kRoom> text = kBuild();
  SqlText<text.size()> out;
  out << text.view();
  return out;
}

constexpr void append_columns(SqlText<kRoom>& sql) {
  for (const auto& field : kUserFields<>) sql << field.name << ", ";
  sql << "last_updated";
}

constexpr SqlText<kRoom> create_table() {
  constexpr std::string_view kIndent = "                    ";
  SqlText<kRoom> sql;
  sql << "CREATE TABLE IF NOT EXISTS nss_passwd (\n";
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    const auto& field = kUserFields<>[i];
    const std::string_view type = i == 0                  ? "TEXT PRIMARY KEY"
                                  : field.text != nullptr ? "TEXT NOT NULL"
                                                          : "INTEGER NOT NULL";
    sql << kIndent << field.name << " " << type << ",\n";
  }
  sql << kIndent << "last_updated INTEGER NOT NULL\n"
      << "                 )";
  return sql;
}

constexpr SqlText<kRoom> columns() {
  SqlText<kRoom> sql;
  append_columns(sql);
  return sql;
}

constexpr SqlText<kRoom> insert_user() {
  SqlText<kRoom> sql;
  sql << "INSERT OR REPLACE INTO nss_passwd (";
  append_columns(sql);
  sql << ")\n                     VALUES (";
  for (std::size_t i = 1; i <= kUserFieldCount + 1; ++i) {
    if (i > 1) sql << ", ";
    sql.parameter(i);
  }
  sql << ")";
  return sql;
}

constexpr SqlText<kRoom> select_user_where(std::string_view column) {
  SqlText<kRoom> sql;
  sql << "SELECT ";
  append_columns(sql);
  sql << "\n                FROM nss_passwd WHERE " << column << " = ?1";
  return sql;
}
constexpr SqlText<kRoom> select_user_by_name() { return select_user_where(kUserFields<>[0].name); }
constexpr SqlText<kRoom> select_user_by_uid() { return select_user_where("uid"); }

constexpr SqlText<kRoom> select_all_users() {
  SqlText<kRoom> sql;
  sql << "SELECT ";
  append_columns(sql);
  sql << " FROM nss_passwd";
  return sql;
}

// Every column but the key, from the parameters of insert_user, and the row by its rowid.
constexpr SqlText<kRoom> rewrite_user() {
  SqlText<kRoom> sql;
  sql << "UPDATE nss_passwd SET ";
  for (std::size_t i = 1; i < kUserFieldCount; ++i) {
    sql << kUserFields<>[i].name << " = ";
    sql.parameter(i + 1) << ", ";
  }
  sql << "last_updated = ";
  sql.parameter(kUserFieldCount + 1) << " WHERE rowid = ";
  sql.parameter(kUserFieldCount + 2);
  return sql;
}

}  // namespace user_table_detail

// The statement that makes the table; it is stored in the database as it is written here.
inline constexpr auto kCreateUserTable =
    user_table_detail::fitted<&user_table_detail::create_table>();
// The table's columns, in its order: "name, uid, ..., last_updated".
inline constexpr auto kUserColumns = user_table_detail::fitted<&user_table_detail::columns>();
// ?1 to ?N the user's fields, ?N+1 the time of writing.
inline constexpr auto kInsertUser = user_table_detail::fitted<&user_table_detail::insert_user>();
// Every column of the row of one user, by ?1.
inline constexpr auto kSelectUserByName =
    user_table_detail::fitted<&user_table_detail::select_user_by_name>();
inline constexpr auto kSelectUserByUid =
    user_table_detail::fitted<&user_table_detail::select_user_by_uid>();
inline constexpr auto kSelectAllUsers =
    user_table_detail::fitted<&user_table_detail::select_all_users>();
// The parameters of kInsertUser but the key's, and ?N+2 the rowid of the row to rewrite.
inline constexpr auto kRewriteUser = user_table_detail::fitted<&user_table_detail::rewrite_user>();

// Where last_updated stands in a row of kUserColumns, after the user's fields.
inline constexpr int kLastUpdatedColumn = static_cast<int>(kUserFieldCount);
// The parameter of the rowid in kRewriteUser.
inline constexpr int kRewriteRowidParameter = static_cast<int>(kUserFieldCount) + 2;

// Binds the user's fields and the time to the parameters of kInsertUser (or kRewriteUser).
bool bind_user_row(sqlite3_stmt* stmt, const UserView& user, std::int64_t now);

// Reads the user's fields from the first columns of a row of kUserColumns: false when any is not
// of its type (TEXT holding UTF-8, or an INTEGER from 0 to 4294967295).
bool read_user_row(sqlite3_stmt* stmt, NssUser& user);

// True when the first columns of the row hold exactly the user's fields.
bool row_holds_user(sqlite3_stmt* stmt, const UserView& user);

// True when the statement's columns are the table's own, in its order, and extra more.
bool has_user_columns(sqlite3_stmt* stmt, int extra);

}  // namespace korvanthel
