// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/user_table.h"

#include <cstring>

#include "cache/sqlite_statement.h"

namespace korvanthel {

// Moves a directory user between its struct and a table row by walking the field description, so
// that a field's index fixes both its parameter and its column. Parameters count from 1 and
// columns from 0: the field at index 1 is bound to ?2 and read from column 1. Reading and
// comparing rely on the statement delivering its columns in the description's order, which
// has_user_columns lets a caller check.
bool bind_user_row(sqlite3_stmt* stmt, const UserView& user, std::int64_t now) {
  const bool bound = all_user_fields<std::string_view>([&](const UserField<std::string_view>& field,
                                                           std::size_t index) {
    const int parameter = static_cast<int>(index) + 1;
    return field.text != nullptr ? bind_text(stmt, parameter, user.*field.text)
                                 : sqlite3_bind_int64(stmt, parameter, user.*field.id) == SQLITE_OK;
  });
  return bound && sqlite3_bind_int64(stmt, static_cast<int>(kUserFieldCount) + 1, now) == SQLITE_OK;
}

// On false, user may be partly filled, as each field is stored when it is read.
bool read_user_row(sqlite3_stmt* stmt, NssUser& user) {
  return all_user_fields([&](const UserField<std::string>& field, std::size_t index) {
    const int column = static_cast<int>(index);
    return field.text != nullptr ? read_text(stmt, column, user.*field.text)
                                 : read_id(stmt, column, user.*field.id);
  });
}

bool row_holds_user(sqlite3_stmt* stmt, const UserView& user) {
  return all_user_fields<std::string_view>(
      [&](const UserField<std::string_view>& field, std::size_t index) {
        const int column = static_cast<int>(index);
        return field.text != nullptr ? column_is(stmt, column, user.*field.text)
                                     : column_is(stmt, column, std::int64_t{user.*field.id});
      });
}

bool has_user_columns(sqlite3_stmt* stmt, int extra) {
  // Extra columns are counted, but their names are not looked at.
  if (sqlite3_column_count(stmt) != kLastUpdatedColumn + 1 + extra) return false;
  for (int i = 0; i < kLastUpdatedColumn; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    if (name == nullptr || kUserFields<>[static_cast<std::size_t>(i)].name != name) return false;
  }
  const char* last = sqlite3_column_name(stmt, kLastUpdatedColumn);
  return last != nullptr && std::strcmp(last, "last_updated") == 0;
}

}  // namespace korvanthel
