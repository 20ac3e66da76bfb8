// SPDX-License-Identifier: LGPL-2.1-or-later
// The cache's table of directory users: one column per field of a user (daemon_client/nss_user.h),
// in the fields' order, named and typed after it, then last_updated; the statements that create,
// write and read the table, checked against the fields when compiling; and the binding and
// reading of one row.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/user_view.h"
#include "daemon_client/nss_user.h"

namespace korvanthel {

// The statement that makes the table; it is stored in the database as it is written here.
inline constexpr const char* kCreateUserTable =
    "CREATE TABLE IF NOT EXISTS nss_passwd (\n"
    "                    name TEXT PRIMARY KEY,\n"
    "                    uid INTEGER NOT NULL,\n"
    "                    gid INTEGER NOT NULL,\n"
    "                    gecos TEXT NOT NULL,\n"
    "                    homedir TEXT NOT NULL,\n"
    "                    shell TEXT NOT NULL,\n"
    "                    last_updated INTEGER NOT NULL\n"
    "                 )";
// The table's columns, in its order.
inline constexpr const char* kUserColumns = "name, uid, gid, gecos, homedir, shell, last_updated";
// ?1 to ?6 the user's fields, ?7 the time of writing.
inline constexpr const char* kInsertUser =
    "INSERT OR REPLACE INTO nss_passwd (name, uid, gid, gecos, homedir, shell, last_updated)\n"
    "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Every column of the row of one user, by ?1.
inline constexpr const char* kSelectUserByName =
    "SELECT name, uid, gid, gecos, homedir, shell, last_updated\n"
    "                FROM nss_passwd WHERE name = ?1";
inline constexpr const char* kSelectUserByUid =
    "SELECT name, uid, gid, gecos, homedir, shell, last_updated\n"
    "                FROM nss_passwd WHERE uid = ?1";
inline constexpr const char* kSelectAllUsers =
    "SELECT name, uid, gid, gecos, homedir, shell, last_updated FROM nss_passwd";
// The parameters of kInsertUser but the key's, and ?8 the rowid of the row to rewrite.
inline constexpr const char* kRewriteUser =
    "UPDATE nss_passwd SET uid = ?2, gid = ?3, gecos = ?4, homedir = ?5, shell = ?6, "
    "last_updated = ?7 WHERE rowid = ?8";

// The checks that the statements above follow the fields: a field added, removed or renamed
// stops the build here until the statements follow it.
namespace user_table_detail {

// The part of text after the first before, up to the next after.
constexpr std::string_view between(std::string_view text, std::string_view before,
                                   std::string_view after) {
  const std::size_t start = text.find(before);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start + before.size());
  return text.substr(0, text.find(after));
}

constexpr std::string_view name_of(std::size_t i) { return kUserFields<>[i].name; }

// Takes piece off the front of text; false when text does not begin with it.
constexpr bool take(std::string_view& text, std::string_view piece) {
  if (!text.starts_with(piece)) return false;
  text.remove_prefix(piece.size());
  return true;
}

// Takes the positional parameter ?number off the front of text.
constexpr bool take_parameter(std::string_view& text, std::size_t number) {
  static_assert(kUserFieldCount + 2 < 10, "the statements' parameters have one digit");
  const char digits[] = {'?', static_cast<char>('0' + number)};
  return take(text, std::string_view(digits, 2));
}

// The columns' list, "name, uid, ..., last_updated", and nothing else.
constexpr bool is_column_list(std::string_view text) {
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    if (!take(text, name_of(i)) || !take(text, ", ")) return false;
  }
  return text == "last_updated";
}

// One line of the table's definition for each field, named and typed after it, the first the
// key, then last_updated.
constexpr bool creates_columns(std::string_view text) {
  std::string_view body = between(text, "nss_passwd (\n", "\n                 )");
  for (std::size_t i = 0; i <= kUserFieldCount; ++i) {
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    while (line.starts_with(' ')) line.remove_prefix(1);
    const std::string_view name = i < kUserFieldCount ? name_of(i) : "last_updated";
    const std::string_view type = i == kUserFieldCount               ? " INTEGER NOT NULL"
                                  : i == 0                           ? " TEXT PRIMARY KEY,"
                                  : kUserFields<>[i].text != nullptr ? " TEXT NOT NULL,"
                                                                     : " INTEGER NOT NULL,";
    if (line.substr(0, name.size()) != name || line.substr(name.size()) != type) return false;
  }
  return body.empty();
}

// "uid = ?2, ..., last_updated = ?7": each column but the key from the parameter of its place.
constexpr bool sets_columns(std::string_view text) {
  for (std::size_t i = 1; i < kUserFieldCount; ++i) {
    if (!take(text, name_of(i)) || !take(text, " = ") || !take_parameter(text, i + 1) ||
        !take(text, ", ")) {
      return false;
    }
  }
  return take(text, "last_updated = ") && take_parameter(text, kUserFieldCount + 1) && text.empty();
}

// "?1, ?2, ..., ?7": one parameter for each field and one for the time.
constexpr bool lists_parameters(std::string_view text) {
  for (std::size_t i = 1; i <= kUserFieldCount + 1; ++i) {
    if ((i > 1 && !take(text, ", ")) || !take_parameter(text, i)) return false;
  }
  return text.empty();
}

}  // namespace user_table_detail

// Whether the statement reads "SELECT " and the table's columns in its order, then a line break or
// " FROM": what reading a row by kLastUpdatedColumn, read_user_row and has_user_columns expects.
constexpr bool selects_user_columns(std::string_view statement) {
  if (!statement.starts_with("SELECT ")) return false;
  statement.remove_prefix(7);
  return user_table_detail::is_column_list(
      statement.substr(0, std::min(statement.find('\n'), statement.find(" FROM"))));
}

static_assert(user_table_detail::creates_columns(kCreateUserTable));
static_assert(user_table_detail::is_column_list(kUserColumns));
static_assert(user_table_detail::is_column_list(user_table_detail::between(kInsertUser,
                                                                           "nss_passwd (", ")")));
static_assert(user_table_detail::lists_parameters(user_table_detail::between(kInsertUser,
                                                                             "VALUES (", ")")));
static_assert(selects_user_columns(kSelectUserByName));
static_assert(selects_user_columns(kSelectUserByUid));
static_assert(user_table_detail::between(kSelectUserByName, "WHERE ", " ") ==
              kUserFields<>[0].name);
static_assert(selects_user_columns(kSelectAllUsers));
static_assert(user_table_detail::sets_columns(user_table_detail::between(kRewriteUser, "SET ",
                                                                         " WHERE")));

// Where last_updated stands in a row of kUserColumns, after the user's fields.
inline constexpr int kLastUpdatedColumn = static_cast<int>(kUserFieldCount);
// The parameter of the rowid in kRewriteUser.
inline constexpr int kRewriteRowidParameter = static_cast<int>(kUserFieldCount) + 2;
static_assert([] {
  std::string_view where = user_table_detail::between(kRewriteUser, " WHERE ", ";");
  return user_table_detail::take(where, "rowid = ") &&
         user_table_detail::take_parameter(where, kRewriteRowidParameter) && where.empty();
}());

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
