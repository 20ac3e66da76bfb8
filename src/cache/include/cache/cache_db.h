// SPDX-License-Identifier: LGPL-2.1-or-later
// SQLite cache databases: the NSS cache of directory users, and the opening rules shared with
// the name-mapping cache.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cache/freshness.h"
#include "cache/sqlite_statement.h"
#include "cache/user_view.h"
#include "daemon_client/protocol.h"

namespace korvanthel {

extern const char* const kNssPasswdCreateTable;

// A handle on one cache database: possibly no connection, writable only when opened read-write.
struct CacheDb {
  std::unique_ptr<BusyWait> busy;  // the connection's busy handler's; outlives it
  SqliteHandle connection;
  bool writable = false;
};
using NssCache = CacheDb;

// Only root processes write the caches (and create them); any other reads them at most.
bool writes_caches(unsigned real_uid);

// A handle for reading, and for writing when want_write and real_uid is 0; the file and its
// directory are created for a writer, and a writer replaces a file SQLite cannot read as a
// database or that lacks its table. A file or directory that is not sound (cache/cache_place.h)
// is an error. real_uid is the process's real user id; tests pass another to exercise both
// branches.
Result<CacheDb> open_cache_db(const std::string& path, const char* create_table_statement,
                              bool want_write, unsigned real_uid);
Result<CacheDb> open_cache_db(const std::string& path, const char* create_table_statement,
                              bool want_write);
// A writable handle, or, in a process that does not write the caches, an empty one without
// touching the file: opening it only to store nothing would cost an open.
Result<CacheDb> open_cache_db_to_write(const std::string& path, const char* create_table_statement);

// What keeps the cache at path from being used, as a sentence that says how to mend it; nothing
// when it is sound or absent. Only reads: a broken file is left for root's lookups to replace.
std::optional<std::string> cache_problem(const std::string& path,
                                         const char* create_table_statement);

// Writes the user if the handle is writable; errors are dropped, and a busy cache is one: the
// stores never wait for a lock. True when the row holds the user afterwards.
bool store_user(CacheDb& cache, const NssUser& user);

// The users of one enumeration, visited in order on each call (a store visits them twice);
// visit returns false to stop.
using EachUser = std::function<void(const std::function<bool(const UserView&)>& visit)>;

// The stores of one enumeration: one transaction and one prepared statement for all of them,
// and the same rows as storing them one by one. Nothing is written unless the handle is writable.
class UserBatch {
 public:
  explicit UserBatch(CacheDb& cache) : cache_(cache) {}
  ~UserBatch() { finish(); }
  UserBatch(const UserBatch&) = delete;
  UserBatch& operator=(const UserBatch&) = delete;

  // False once the batch can store nothing more (no writable handle, or SQLite gave up the
  // transaction); a row that fails alone is dropped as a lone store would drop it.
  bool store(const UserView& user);
  // Commits what was stored; called by the destructor too.
  void finish();

  // How many of the users, from the first, stand in the table as its last rows, in the same
  // order and nothing after them; 0 when that is not so. Begins the batch.
  std::size_t rows_in_list_order(const EachUser& each_user);
  // Stores the next of those users by writing its row in place, as an update, which leaves
  // what a replace would: the replace deletes the row and appends it at the end, where it
  // already stands, while the update touches neither the name index nor the order.
  bool rewrite(const UserView& user);

 private:
  bool begin();
  bool next_rowid(std::int64_t& rowid);
  bool step(sqlite3_stmt* statement);
  void stamp_rows();
  bool step_succeeded(int rc);

  // Rowids are fetched in pieces of this many, never all at once; the stamp is used only while
  // the changed rows number no more than this.
  static constexpr std::size_t kChunk = 4096;
  struct ChangedRow {
    std::size_t position;  // among the users, from the first
    std::int64_t rowid;
  };

  CacheDb& cache_;
  // From the transaction's start to its end: a child forked meanwhile would find the file's lock
  // recorded as held by a connection it does not have, and every write of its own refused.
  std::optional<SqliteCallGuard> in_transaction_;
  // The batch stores what the daemon has just answered: it waits for no lock.
  std::optional<NoBusyWait> no_wait_;
  SqliteStatement statement_;
  SqliteStatement rewrite_;
  std::int64_t now_ = 0;
  bool begun_ = false;
  bool given_up_ = false;
  std::vector<std::int64_t> rowids_;  // the next rows to rewrite, in order
  std::size_t rowids_used_ = 0;
  std::int64_t next_rowid_ = 0;  // the lowest rowid not yet fetched
  // Once the rows have been stamped with the time: those whose other values change, in order.
  bool stamped_ = false;
  std::vector<ChangedRow> changed_;
  std::size_t changed_used_ = 0;
  std::size_t rewritten_ = 0;
};

// Stores every user of an enumeration in one batch, rewriting in place the rows that
// rows_in_list_order finds and replacing the rest: the table comes out as replacing every user
// in turn leaves it, and after an enumeration of the same list that is nearly all of them.
void store_user_list(CacheDb& cache, const EachUser& each_user);

// Several stores in one batch.
void store_users(CacheDb& cache, const std::vector<const NssUser*>& users);

// A fresh cached user, or nothing: one whose row counts by is_fresh_time (cache/freshness.h).
std::optional<NssUser> lookup_user(CacheDb& cache, std::string_view name);
std::optional<NssUser> lookup_user(CacheDb& cache, std::uint32_t uid);

// Every fresh cached user, in the order SQLite delivers them.
std::vector<NssUser> list_users(CacheDb& cache);
// The same users handed to sink one by one, so that they are never all held as NssUser.
void list_users(CacheDb& cache, UserSink& sink);

// Whole seconds since 1970 on the wall clock; 0 before 1970.
std::int64_t unix_now();

}  // namespace korvanthel
