// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/user_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache/cache_db.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

// The table and the statements as the cache has always written them; the first is stored in
// every cache file, and files made by earlier releases must keep working.
constexpr const char* kFormerCreateTable =
    "CREATE TABLE IF NOT EXISTS nss_passwd (\n"
    "                    name TEXT PRIMARY KEY,\n"
    "                    uid INTEGER NOT NULL,\n"
    "                    gid INTEGER NOT NULL,\n"
    "                    gecos TEXT NOT NULL,\n"
    "                    homedir TEXT NOT NULL,\n"
    "                    shell TEXT NOT NULL,\n"
    "                    last_updated INTEGER NOT NULL\n"
    "                 )";
constexpr const char* kFormerInsert =
    "INSERT OR REPLACE INTO nss_passwd (name, uid, gid, gecos, homedir, shell, last_updated)\n"
    "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

TEST(UserTable, StatementsAreTheOnesTheCacheAlwaysUsed) {
  const struct {
    std::string_view used;
    std::string_view former;
  } statements[] = {
      {kCreateUserTable, kFormerCreateTable},
      {kUserColumns, "name, uid, gid, gecos, homedir, shell, last_updated"},
      {kInsertUser, kFormerInsert},
      {kSelectUserByName,
       "SELECT name, uid, gid, gecos, homedir, shell, last_updated\n"
       "                FROM nss_passwd WHERE name = ?1"},
      {kSelectUserByUid,
       "SELECT name, uid, gid, gecos, homedir, shell, last_updated\n"
       "                FROM nss_passwd WHERE uid = ?1"},
      {kSelectAllUsers,
       "SELECT name, uid, gid, gecos, homedir, shell, last_updated FROM nss_passwd"},
      {kRewriteUser,
       "UPDATE nss_passwd SET uid = ?2, gid = ?3, gecos = ?4, homedir = ?5, shell = ?6, "
       "last_updated = ?7 WHERE rowid = ?8"},
  };
  for (const auto& statement : statements) {
    EXPECT_EQ(statement.used, statement.former);
    EXPECT_EQ(statement.used.data()[statement.used.size()], '\0');
  }
  EXPECT_STREQ(kNssPasswdCreateTable, kFormerCreateTable);
  EXPECT_EQ(kLastUpdatedColumn, 6);
  EXPECT_EQ(kRewriteRowidParameter, 8);
}

class UserTableFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_ / "cache.db"; }

  SqliteHandle raw_connection() {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path().c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return SqliteHandle(raw);
  }

  // A row written by the former statement, with every value bound as given ("N" the time now).
  void insert_former(sqlite3* db, const std::vector<std::string>& sql_values) {
    std::string sql = "INSERT INTO nss_passwd VALUES (";
    for (std::size_t i = 0; i < sql_values.size(); ++i) sql += (i ? ", " : "") + sql_values[i];
    ASSERT_EQ(sqlite3_exec(db, (sql + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  CacheDb open_as_root() {
    Result<CacheDb> cache = open_cache_db(path(), kNssPasswdCreateTable, true, 0);
    EXPECT_TRUE(cache.ok());
    return cache.ok() ? std::move(cache).value() : CacheDb{};
  }

  testing::TempDir dir_;
};

// A file made and filled by the former statements is read as it always was, and what is stored
// in it now reads back through them.
TEST_F(UserTableFile, AFileOfEarlierReleasesReadsAndIsWrittenAsBefore) {
  const NssUser alice{"alice@example.com", 1001,          1002,
                      "Alice \xC3\x89",    "/home/alice", "/bin/bash"};
  const NssUser bob{"bob@example.com", 4294967295u, 0, "", "/", "/bin/sh"};
  const std::int64_t now = unix_now();
  {
    SqliteHandle db = raw_connection();
    ASSERT_EQ(sqlite3_exec(db.get(), kFormerCreateTable, nullptr, nullptr, nullptr), SQLITE_OK);
    for (const NssUser* user : {&alice, &bob}) {
      sqlite3_stmt* raw = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db.get(), kFormerInsert, -1, &raw, nullptr), SQLITE_OK);
      SqliteStatement insert(raw);
      sqlite3_bind_text(raw, 1, user->name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(raw, 2, user->uid);
      sqlite3_bind_int64(raw, 3, user->gid);
      sqlite3_bind_text(raw, 4, user->gecos.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(raw, 5, user->homedir.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(raw, 6, user->shell.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(raw, 7, now);
      ASSERT_EQ(sqlite3_step(raw), SQLITE_DONE);
    }
  }

  CacheDb cache = open_as_root();
  EXPECT_EQ(lookup_user(cache, "alice@example.com"), alice);
  EXPECT_EQ(lookup_user(cache, 4294967295u), bob);
  EXPECT_EQ(list_users(cache), (std::vector<NssUser>{alice, bob}));

  const NssUser carol{"carol@example.com", 7, 8, "Carol", "/home/carol", "/bin/zsh"};
  store_user(cache, carol);
  cache = CacheDb{};
  SqliteHandle db = raw_connection();
  sqlite3_stmt* raw = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(
                db.get(),
                "SELECT name, uid, gid, gecos, homedir, shell, last_updated, "
                "typeof(uid), typeof(gid) FROM nss_passwd WHERE name = 'carol@example.com'",
                -1, &raw, nullptr),
            SQLITE_OK);
  SqliteStatement select(raw);
  ASSERT_EQ(sqlite3_step(raw), SQLITE_ROW);
  const auto text = [&](int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, column)));
  };
  EXPECT_EQ(text(0), carol.name);
  EXPECT_EQ(sqlite3_column_int64(raw, 1), 7);
  EXPECT_EQ(sqlite3_column_int64(raw, 2), 8);
  EXPECT_EQ(text(3), carol.gecos);
  EXPECT_EQ(text(4), carol.homedir);
  EXPECT_EQ(text(5), carol.shell);
  EXPECT_GE(sqlite3_column_int64(raw, 6), now);
  EXPECT_EQ(text(7), "integer");
  EXPECT_EQ(text(8), "integer");

  sqlite3_stmt* schema = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT sql FROM sqlite_master WHERE name = 'nss_passwd'",
                               -1, &schema, nullptr),
            SQLITE_OK);
  SqliteStatement schema_owner(schema);
  ASSERT_EQ(sqlite3_step(schema), SQLITE_ROW);
  // SQLite keeps the statement without its "IF NOT EXISTS".
  std::string stored(reinterpret_cast<const char*>(sqlite3_column_text(schema, 0)));
  std::string former(kFormerCreateTable);
  former.erase(former.find("IF NOT EXISTS "), 14);
  EXPECT_EQ(stored, former);
}

// Each field is written to its own column and read back from it (values that all differ, at the
// ends of their ranges), and a row whose one column holds a value not of that field's type is
// never a user.
TEST_F(UserTableFile, EveryFieldHasItsColumnAndItsCheck) {
  CacheDb cache = open_as_root();
  const NssUser user{"\xE2\x82\xAC name", 4294967295u, 0, "gecos \t:", "/home/\xC3\xA9", "/bin/sh"};
  store_user(cache, user);
  EXPECT_EQ(lookup_user(cache, user.name), user);
  EXPECT_EQ(lookup_user(cache, 4294967295u), user);

  SqliteHandle db = raw_connection();
  const std::string now = std::to_string(unix_now());
  // A good row, then one per field whose value there is of the other type.
  const std::vector<std::string> good = {"'good'", "5", "6", "'g'", "'/h'", "'/s'", now};
  ASSERT_EQ(good.size(), kUserFieldCount + 1) << "a field without its value here";
  insert_former(db.get(), good);
  for (std::size_t i = 0; i < kUserFieldCount; ++i) {
    const std::string field(kUserFields<>[i].name);
    SCOPED_TRACE(field);
    std::vector<std::string> bad = good;
    bad[0] = "'bad " + field + "'";
    // A blob in a text column (the name too); -1 or 2^32 in an id column.
    bad[i] = kUserFields<>[i].text != nullptr ? "x'61'" : i % 2 != 0 ? "-1" : "4294967296";
    insert_former(db.get(), bad);
    EXPECT_FALSE(lookup_user(cache, "bad " + field));
  }
  std::vector<std::string> names;
  for (const NssUser& listed : list_users(cache)) names.push_back(listed.name);
  EXPECT_EQ(names, (std::vector<std::string>{user.name, "good"}));
}

}  // namespace
}  // namespace korvanthel
