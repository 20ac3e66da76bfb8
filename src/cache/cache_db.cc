// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/cache_db.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/errno_text.h"
#include "base/file_writes.h"
#include "base/trace.h"
#include "base/unicode.h"
#include "base/unique_fd.h"
#include "cache/cache_place.h"
#include "cache/sqlite_library.h"
#include "cache/user_table.h"

namespace korvanthel {

constinit const char* const kNssPasswdCreateTable = kCreateUserTable;

// The one rule of who writes: root alone.
bool writes_caches(unsigned real_uid) { return real_uid == 0; }

namespace {

// Every column of the table's last row, in the order of the table, and whether it is the row of
// the name ?1 (compared by the column's own rules, as a WHERE would).
constexpr const char* kSelectLastRow =
    "SELECT *, name = ?1 FROM nss_passwd ORDER BY rowid DESC LIMIT 1";
constexpr const char* kSelectRowidByName = "SELECT rowid FROM nss_passwd WHERE name = ?1";
// Every column of the rows from ?1 on, in the order of the table, then the rowid.
constexpr const char* kSelectRowsFrom =
    "SELECT *, rowid FROM nss_passwd WHERE rowid >= ?1 ORDER BY rowid";
constexpr const char* kStampRowsFrom = "UPDATE nss_passwd SET last_updated = ?1 WHERE rowid >= ?2";
constexpr const char* kSelectRowidsFrom =
    "SELECT rowid FROM nss_passwd WHERE rowid >= ?1 ORDER BY rowid LIMIT ?2";

// Never SQLITE_OPEN_CREATE: a new cache is made whole under a temporary name, and a file removed
// just before the open must not come back empty, without its table.
constexpr int kReadWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// A cache shared between connections (should the host program have turned SQLite's shared cache
// on) would hold its own mutex through a busy wait, and so across a fork.
constexpr int kOwnCache = SQLITE_OPEN_PRIVATECACHE;

// The table a create statement of the caches makes, or nothing for another statement.
std::string table_of(const char* create_table_statement) {
  std::string_view text = create_table_statement;
  constexpr std::string_view kPrefix = "CREATE TABLE IF NOT EXISTS ";
  if (!text.starts_with(kPrefix)) return {};
  text.remove_prefix(kPrefix.size());
  return std::string(text.substr(0, text.find_first_of(" (")));
}

// Holds one read transaction from before the first statement is prepared until it is dropped: the
// schema load inside that prepare and the statement's own step then share one shared lock, where
// each would take its own (the locks, the looks for a journal and a WAL, the size and the
// change counter, every time). Reading a header field needs no schema, so that is what begins
// the transaction; a statement that has returned a row keeps it open until it is reset. Should
// that read fail, the statements that follow take their own transactions, as without it.
// A write must come after it is dropped: within a read transaction SQLite would not wait for a
// busy database before taking the write lock.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db) : hold_(prepare(db, "PRAGMA user_version")) {
    SqliteCallGuard guard;
    if (hold_ && sqlite3_step(hold_.get()) != SQLITE_ROW) hold_.reset();
  }

 private:
  SqliteStatement hold_;
};

Result<CacheDb> open_connection(const std::string& path, int flags, bool writable) {
  SqliteCallGuard guard;
  if (Status<> loaded = load_sqlite(); !loaded) return fail(std::move(loaded).error());
  CacheDb cache;
  cache.busy = std::make_unique<BusyWait>();
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | kOwnCache, nullptr);
  cache.connection.reset(raw);  // closed even when the open failed
  if (rc != SQLITE_OK) {
    return fail("cannot open " + path + ": " +
                (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  cache.busy->db = raw;
  use_busy_wait(cache.busy.get());
  // The checkpoint a close makes has nothing to do in the rollback journal the caches are created
  // with; without it the close no longer looks at the path to see whether the file was moved.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  cache.writable = writable;
  return cache;
}

// Whether the schema names the table, asked of the schema itself rather than read from the text
// of a failed statement's error. Anything that cannot be asked counts as a table there, so that
// nothing is replaced on a doubt.
bool has_table(sqlite3* db, const std::string& table) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1,
                         &raw, nullptr) != SQLITE_OK) {
    return true;
  }
  SqliteStatement statement(raw);
  sqlite3_bind_text64(raw, 1, table.data(), table.size(), SQLITE_STATIC, SQLITE_UTF8);
  return sqlite3_step(raw) != SQLITE_DONE;
}

// Why the file cannot serve as the cache whose table is given, or nothing when it can or when
// that cannot be told now (a busy database is not waited for: it is someone's good cache).
std::optional<std::string> broken_reason(CacheDb& cache, const std::string& table,
                                         const struct stat& file) {
  if (table.empty()) return std::nullopt;
  NoBusyWait no_wait(cache.busy.get());
  SqliteCallGuard guard;
  sqlite3* db = cache.connection.get();
  // Preparing loads the schema, which the statements of the lookup then use.
  const std::string sql = "SELECT 1 FROM " + table;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  SqliteStatement statement(raw);
  if (rc == SQLITE_OK) return std::nullopt;
  const std::string message = sqlite3_errmsg(db);
  switch (rc & 0xff) {
    case SQLITE_NOTADB: return std::string("is not an SQLite database");
    case SQLITE_CORRUPT: return "is damaged (" + message + ")";
    case SQLITE_ERROR:
      if (has_table(db, table)) return std::nullopt;
      if (file.st_size == 0) return std::string("is empty (0 bytes)");
      return "has no table " + table;
    default: return std::nullopt;
  }
}

// A new database holding only its table, under a temporary name in the cache's directory, with
// the cache's mode: its path. Nothing of it stays on a failure.
Result<std::string> make_fresh_database(const CachePlace& place,
                                        const char* create_table_statement) {
  std::string temp = place.directory_path + "/." + place.name + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return fail("cannot create a file in " + place.directory_path + ": " + errno_text(errno));
  }
  if (::fchmod(fd.get(), 0644) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail("cannot set the mode of " + temp + ": " + errno_text(error));
  }
  fd.reset();
  std::string error;
  {
    Result<CacheDb> fresh = open_connection(temp, kReadWriteFlags, true);
    if (!fresh) {
      error = fresh.error();
    } else {
      SqliteCallGuard guard;
      char* message = nullptr;
      if (sqlite3_exec(fresh->connection.get(), create_table_statement, nullptr, nullptr,
                       &message) != SQLITE_OK) {
        error = "cannot create the table in " + temp + ": " +
                (message != nullptr ? message : "unknown error");
      }
      sqlite3_free(message);
    }
  }
  if (!error.empty()) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  }
  return temp;
}

// The database is made whole under a temporary name and then given its own, so a creator killed
// part-way (or a full disk) leaves no empty file without its table at the cache's path. It is
// linked rather than renamed into place: the file of another root process that made the cache a
// moment earlier stays, with whatever it has stored.
Result<CacheDb> create_database(const CachePlace& place, const std::string& path,
                                const char* create_table_statement) {
  // Set by descriptor, on the directory found sound: other users read the cache, whatever umask
  // made the directory.
  if (::fchmod(place.directory.get(), 0755) != 0) {
    return fail("cannot set the mode of directory " + place.directory_path + ": " +
                errno_text(errno));
  }
  Result<std::string> temp = make_fresh_database(place, create_table_statement);
  if (!temp) return fail(std::move(temp).error());
  const bool linked =
      ::linkat(AT_FDCWD, temp->c_str(), place.directory.get(), place.name.c_str(), 0) == 0;
  const int error = errno;
  ::unlink(temp->c_str());
  if (!linked && error != EEXIST) return fail("cannot create " + path + ": " + errno_text(error));
  return open_connection(path, kReadWriteFlags, true);
}

// Replaces a file found broken by a new database. Only that very file is replaced: should another
// root process have replaced it meanwhile, its new file and what it stored there stay. The caller
// keeps its connection on the broken file open until this returns, so that its inode, and with it
// the comparison, cannot be reused.
Status<> replace_broken(const CachePlace& place, const char* create_table_statement) {
  Result<std::string> temp = make_fresh_database(place, create_table_statement);
  if (!temp) return fail(std::move(temp).error());
  struct stat now {};
  const bool same =
      ::fstatat(place.directory.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == place.file.st_dev && now.st_ino == place.file.st_ino;
  if (same && ::renameat(AT_FDCWD, temp->c_str(), place.directory.get(), place.name.c_str()) == 0)
    return Ok{};
  const int error = errno;
  ::unlink(temp->c_str());
  if (!same) return Ok{};
  return fail("cannot replace it: " + errno_text(error));
}

// An existing sound file, opened to be written, or replaced first when it cannot be the cache.
Result<CacheDb> open_for_writing(const CachePlace& place, const std::string& path,
                                 const char* create_table_statement) {
  Result<CacheDb> cache = open_connection(path, kReadWriteFlags, true);
  if (!cache) return cache;
  std::optional<std::string> broken =
      broken_reason(*cache, table_of(create_table_statement), place.file);
  if (!broken) return cache;
  Status<> replaced = replace_broken(place, create_table_statement);
  cache->connection.reset();
  if (!replaced) return fail(path + " " + *broken + ": " + replaced.error());
  trace::note("cache", [&] { return path + " " + *broken + ": replaced by a new, empty cache"; });
  return open_connection(path, kReadWriteFlags, true);
}

std::optional<std::int64_t> last_updated_of(sqlite3_stmt* stmt) {
  if (sqlite3_column_type(stmt, kLastUpdatedColumn) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt, kLastUpdatedColumn);
}

// Rows older than the freshness window, or dated too far ahead, are ignored, never deleted.
bool is_fresh(sqlite3_stmt* stmt, std::int64_t now) {
  if (sqlite3_column_type(stmt, kLastUpdatedColumn) != SQLITE_INTEGER) return false;
  return is_fresh_time(sqlite3_column_int64(stmt, kLastUpdatedColumn), now);
}

std::optional<NssUser> read_user(sqlite3_stmt* stmt, std::int64_t now) {
  if (!is_fresh(stmt, now)) return std::nullopt;
  NssUser user;
  if (!read_user_row(stmt, user)) return std::nullopt;
  return user;
}

std::optional<NssUser> lookup_first(CacheDb& cache, const char* sql,
                                    bool (*bind)(sqlite3_stmt*, const void*), const void* key) {
  if (!cache.connection) return std::nullopt;
  SqliteCallGuard guard;
  std::int64_t now = unix_now();
  ReadTransaction transaction(cache.connection.get());
  SqliteStatement stmt = prepare(cache.connection.get(), sql);
  if (!stmt || !bind(stmt.get(), key)) return std::nullopt;
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) {
    trace::note("cache", [] { return std::string("no row for this user"); });
    return std::nullopt;
  }
  std::optional<NssUser> user = read_user(stmt.get(), now);
  trace::note("cache", [&] {
    return describe_row(last_updated_of(stmt.get()), now, user.has_value(), RowWording::kTrace);
  });
  return user;
}

bool has_own_columns(sqlite3* db) {
  SqliteCallGuard guard;
  SqliteStatement stmt = prepare(db, "SELECT * FROM nss_passwd");
  return stmt && has_user_columns(stmt.get(), 0);
}

// True when replacing the user's row would leave the table as it is: the row already holds
// exactly these values, written in this same second, and it is the last row, where a replace
// would put it again. The replace, with its journal and its syncs, is then skipped: a root
// process that looks the same user up again and again writes once a second instead of every
// time. Any doubt (an error, another column layout, a value of another type) means the write.
// The last row is read and its name compared, rather than the user's row looked up and compared
// with the last rowid: the name is the table's key, so the last row is the user's row exactly
// when the user's row is the last one, and one walk down the table's tree does without the
// index's and without a subquery.
bool replace_would_change_nothing(sqlite3* db, const UserView& user, std::int64_t now) {
  SqliteStatement stmt = prepare(db, kSelectLastRow);
  if (!stmt || !has_user_columns(stmt.get(), 1)) return false;
  if (!bind_text(stmt.get(), 1, user.name) || sqlite3_step(stmt.get()) != SQLITE_ROW) return false;
  sqlite3_stmt* row = stmt.get();
  return column_is(row, kLastUpdatedColumn + 1, std::int64_t{1}) && row_holds_user(row, user) &&
         column_is(row, kLastUpdatedColumn, now);
}

bool bind_int64(sqlite3_stmt* stmt, int index, std::int64_t value) {
  SqliteCallGuard guard;
  return sqlite3_bind_int64(stmt, index, value) == SQLITE_OK;
}

int step_once(sqlite3_stmt* stmt) {
  SqliteCallGuard guard;
  return sqlite3_step(stmt);
}

bool exec(sqlite3* db, const char* sql) {
  SqliteCallGuard guard;
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

Result<CacheDb> open_cache_db(const std::string& path, const char* create_table_statement,
                              bool want_write, unsigned real_uid) {
  if (sqlite_file_locks_unknown()) {
    return fail(std::string("not used in this process, forked while a lookup waited for it"));
  }
  const bool root = writes_caches(real_uid);
  CachePlace place = inspect_cache_place(path);
  if (place.state == CachePlace::State::NoDirectory) {
    if (!root) return CacheDb{};
    // Nothing is made for a cache that could not be opened.
    if (Status<> loaded = load_sqlite(); !loaded) return fail(std::move(loaded).error());
    // Each new directory has its final mode from the start: one open to all, even for a moment,
    // would let any user put a link or a forged database where the cache belongs.
    Status<MakeDirectoriesError> made = make_directories(place.directory_path, 0755);
    if (!made) {
      return fail("cannot create directory " + place.directory_path + ": " +
                  errno_text(made.error().error));
    }
    place = inspect_cache_place(path);
    // By descriptor, once it is known to be sound: other users read the cache, whatever umask
    // made the directory.
    if (place.directory.valid()) (void)::fchmod(place.directory.get(), 0755);
  }
  switch (place.state) {
    case CachePlace::State::NoDirectory:
      return fail("cannot create directory " + place.directory_path);
    case CachePlace::State::Untrusted: return fail(std::move(place.problem));
    case CachePlace::State::NoFile:
      if (!root || !want_write) return CacheDb{};
      if (Status<> loaded = load_sqlite(); !loaded) return fail(std::move(loaded).error());
      return create_database(place, path, create_table_statement);
    case CachePlace::State::Trusted: break;
  }
  // Should the file have gone since, the open fails and the lookup does without the cache; the
  // next one creates it.
  if (!root || !want_write) return open_connection(path, SQLITE_OPEN_READONLY, false);
  return open_for_writing(place, path, create_table_statement);
}

Result<CacheDb> open_cache_db(const std::string& path, const char* create_table_statement,
                              bool want_write) {
  return open_cache_db(path, create_table_statement, want_write, ::getuid());
}

Result<CacheDb> open_cache_db_to_write(const std::string& path,
                                       const char* create_table_statement) {
  const unsigned real_uid = ::getuid();
  if (!writes_caches(real_uid)) return CacheDb{};
  return open_cache_db(path, create_table_statement, /*want_write=*/true, real_uid);
}

std::optional<std::string> cache_problem(const std::string& path,
                                         const char* create_table_statement) {
  CachePlace place = inspect_cache_place(path);
  if (place.state == CachePlace::State::Untrusted) return std::move(place.problem);
  if (place.state != CachePlace::State::Trusted) return std::nullopt;
  Result<CacheDb> cache = open_connection(path, SQLITE_OPEN_READONLY, false);
  if (!cache) return cache.error() + ": lookups find nothing in it";
  std::optional<std::string> broken =
      broken_reason(*cache, table_of(create_table_statement), place.file);
  if (!broken) return std::nullopt;
  return path + " " + *broken +
         ": lookups find nothing in it (the next lookup of a root process that writes it "
         "replaces it by a new, empty cache)";
}

bool store_user(CacheDb& cache, const NssUser& user) {
  if (!cache.connection || !cache.writable) return false;
  NoBusyWait no_wait(cache.busy.get());
  SqliteCallGuard guard;
  const std::int64_t now = unix_now();
  {
    ReadTransaction transaction(cache.connection.get());
    if (replace_would_change_nothing(cache.connection.get(), view_of(user), now)) return true;
  }
  SqliteStatement stmt = prepare(cache.connection.get(), kInsertUser);
  if (!stmt || !bind_user_row(stmt.get(), view_of(user), now)) return false;
  return sqlite3_step(stmt.get()) == SQLITE_DONE;
}

bool UserBatch::begin() {
  begun_ = true;
  if (!cache_.connection || !cache_.writable) return false;
  no_wait_.emplace(cache_.busy.get());
  in_transaction_.emplace();
  sqlite3* db = cache_.connection.get();
  // The transaction first, so that the schema is read under its lock rather than under one more.
  if (!exec(db, "BEGIN IMMEDIATE")) {
    in_transaction_.reset();
    return false;
  }
  statement_ = prepare(db, kInsertUser);
  if (!statement_) {
    exec(db, "ROLLBACK");
    in_transaction_.reset();
    return false;
  }
  now_ = unix_now();
  return true;
}

bool UserBatch::store(const UserView& user) {
  if (given_up_) return false;
  if (!begun_ && !begin()) {
    given_up_ = true;
    return false;
  }
  SqliteCallGuard guard;
  sqlite3_reset(statement_.get());
  if (bind_user_row(statement_.get(), user, now_)) return step(statement_.get());
  return true;
}

bool UserBatch::step(sqlite3_stmt* statement) {
  SqliteCallGuard guard;
  // A failed row is dropped as a lone store would drop it, unless SQLite gave up the whole
  // transaction.
  step_succeeded(sqlite3_step(statement));
  return !given_up_;
}

// False when the step failed; SQLite's giving up the whole transaction ends the batch.
bool UserBatch::step_succeeded(int rc) {
  if (sqlite3_get_autocommit(cache_.connection.get())) {
    given_up_ = true;
    statement_.reset();
    rewrite_.reset();
    return false;
  }
  return rc == SQLITE_DONE;
}

std::size_t UserBatch::rows_in_list_order(const EachUser& each_user) {
  if (given_up_ || (!begun_ && !begin()) || !statement_) {
    given_up_ = true;
    return 0;
  }
  sqlite3* db = cache_.connection.get();
  if (!has_own_columns(db)) return 0;
  SqliteStatement first = prepare(db, kSelectRowidByName);
  bool found = false;
  each_user([&](const UserView& user) {
    SqliteCallGuard guard;
    found =
        first && bind_text(first.get(), 1, user.name) && sqlite3_step(first.get()) == SQLITE_ROW;
    return false;
  });
  if (!found) return 0;
  {
    SqliteCallGuard guard;
    next_rowid_ = sqlite3_column_int64(first.get(), 0);
    first.reset();
  }

  SqliteStatement rows = prepare(db, kSelectRowsFrom);
  if (!rows || !has_user_columns(rows.get(), 1) || !bind_int64(rows.get(), 1, next_rowid_))
    return 0;
  constexpr int kRowidColumn = kLastUpdatedColumn + 1;
  std::size_t matched = 0;
  bool broken = false;
  bool table_ended = false;
  bool too_many_changed = false;
  changed_.clear();
  each_user([&](const UserView& user) {
    SqliteCallGuard guard;
    const int rc = sqlite3_step(rows.get());
    if (rc == SQLITE_DONE) {
      table_ended = true;
      return false;
    }
    broken = rc != SQLITE_ROW || !column_is(rows.get(), 0, user.name);
    if (broken) return false;
    if (!too_many_changed && !row_holds_user(rows.get(), user)) {
      too_many_changed = changed_.size() == kChunk;
      if (!too_many_changed)
        changed_.push_back({matched, sqlite3_column_int64(rows.get(), kRowidColumn)});
    }
    ++matched;
    return true;
  });
  // A row after the list's own would stay after the replaced rows, where they do not stand.
  if (broken || (!table_ended && step_once(rows.get()) != SQLITE_DONE)) return 0;
  rows.reset();
  rewrite_ = prepare(db, kRewriteUser);
  if (!rewrite_) return 0;
  if (!too_many_changed) stamp_rows();
  if (!stamped_) changed_.clear();
  return matched;
}

// The rows that already hold their user's values need only the new time, which one statement
// writes into all of them at once (the rows from the first listed one on are exactly the listed
// ones); the others are rewritten one by one after it.
void UserBatch::stamp_rows() {
  SqliteCallGuard guard;
  SqliteStatement stamp = prepare(cache_.connection.get(), kStampRowsFrom);
  if (!stamp || !bind_int64(stamp.get(), 1, now_) || !bind_int64(stamp.get(), 2, next_rowid_))
    return;
  // Should it fail, SQLite undoes it and the rows are rewritten one by one as without it, unless
  // SQLite gave up the whole transaction.
  const int rc = sqlite3_step(stamp.get());
  stamped_ = step_succeeded(rc);
}

bool UserBatch::next_rowid(std::int64_t& rowid) {
  if (rowids_used_ == rowids_.size()) {
    rowids_.clear();
    rowids_used_ = 0;
    SqliteCallGuard guard;
    SqliteStatement chunk = prepare(cache_.connection.get(), kSelectRowidsFrom);
    if (!chunk || sqlite3_bind_int64(chunk.get(), 1, next_rowid_) != SQLITE_OK ||
        sqlite3_bind_int64(chunk.get(), 2, static_cast<std::int64_t>(kChunk)) != SQLITE_OK) {
      return false;
    }
    while (sqlite3_step(chunk.get()) == SQLITE_ROW)
      rowids_.push_back(sqlite3_column_int64(chunk.get(), 0));
    if (rowids_.empty()) return false;
    next_rowid_ = rowids_.back() + 1;
  }
  rowid = rowids_[rowids_used_++];
  return true;
}

bool UserBatch::rewrite(const UserView& user) {
  if (given_up_ || !rewrite_) return false;
  std::int64_t rowid = 0;
  if (stamped_) {
    const std::size_t position = rewritten_++;
    if (changed_used_ == changed_.size() || changed_[changed_used_].position != position)
      return true;  // stamped already
    rowid = changed_[changed_used_++].rowid;
  } else if (!next_rowid(rowid)) {
    // The rows were all there a moment ago, inside this same transaction: give up rather
    // than guess.
    given_up_ = true;
    statement_.reset();
    rewrite_.reset();
    exec(cache_.connection.get(), "ROLLBACK");
    return false;
  }
  SqliteCallGuard guard;
  sqlite3_reset(rewrite_.get());
  if (bind_user_row(rewrite_.get(), user, now_) &&
      sqlite3_bind_int64(rewrite_.get(), kRewriteRowidParameter, rowid) == SQLITE_OK) {
    return step(rewrite_.get());
  }
  return true;
}

void store_user_list(CacheDb& cache, const EachUser& each_user) {
  UserBatch batch(cache);
  const std::size_t in_place = batch.rows_in_list_order(each_user);
  std::size_t index = 0;
  each_user([&](const UserView& user) {
    return index++ < in_place ? batch.rewrite(user) : batch.store(user);
  });
}

void UserBatch::finish() {
  if (statement_) {
    statement_.reset();
    rewrite_.reset();
    sqlite3* db = cache_.connection.get();
    if (!exec(db, "COMMIT")) exec(db, "ROLLBACK");
  }
  in_transaction_.reset();
  no_wait_.reset();
}

void store_users(CacheDb& cache, const std::vector<const NssUser*>& users) {
  UserBatch batch(cache);
  for (const NssUser* user : users) {
    if (!batch.store(view_of(*user))) return;
  }
}

std::optional<NssUser> lookup_user(CacheDb& cache, std::string_view name) {
  return lookup_first(
      cache, kSelectUserByName,
      [](sqlite3_stmt* stmt, const void* key) {
        return bind_text(stmt, 1, *static_cast<const std::string_view*>(key));
      },
      &name);
}

std::optional<NssUser> lookup_user(CacheDb& cache, std::uint32_t uid) {
  return lookup_first(
      cache, kSelectUserByUid,
      [](sqlite3_stmt* stmt, const void* key) {
        return sqlite3_bind_int64(stmt, 1, *static_cast<const std::uint32_t*>(key)) == SQLITE_OK;
      },
      &uid);
}

void list_users(CacheDb& cache, UserSink& sink) {
  if (!cache.connection) return;
  // The whole walk, during which the statement holds the file's read lock (see UserBatch).
  SqliteCallGuard guard;
  std::int64_t now = unix_now();
  ReadTransaction transaction(cache.connection.get());
  SqliteStatement stmt = prepare(cache.connection.get(), kSelectAllUsers);
  if (!stmt) return;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    if (std::optional<NssUser> user = read_user(stmt.get(), now)) sink.add(std::move(*user));
  }
}

std::vector<NssUser> list_users(CacheDb& cache) {
  struct Collect final : UserSink {
    void add(NssUser user) override { users.push_back(std::move(user)); }
    std::vector<NssUser> users;
  } collect;
  list_users(cache, collect);
  return std::move(collect.users);
}

std::int64_t unix_now() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace korvanthel
