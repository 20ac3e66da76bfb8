// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/cache_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

constexpr unsigned kRoot = 0;
constexpr unsigned kUser = 1000;

// A plain connection of the test's own, for setting up and inspecting files.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
  }
  int exec(const std::string& sql) {
    return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::int64_t count(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr);
    SqliteStatement stmt(raw);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : -1;
  }

 private:
  SqliteHandle db_;
};

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

NssUser user(const std::string& name, std::uint32_t uid) {
  return NssUser{name, uid, uid + 1, "G " + name, "/home/" + name, "/bin/sh"};
}

class CacheDbTest : public ::testing::Test {
 protected:
  std::string dir_path() const { return dir_ / "var/cache/nss-korvanthel"; }
  std::string db_path() const { return dir_path() + "/cache.db"; }

  CacheDb open(unsigned uid, bool want_write = true) {
    Result<CacheDb> cache = open_cache_db(db_path(), kNssPasswdCreateTable, want_write, uid);
    EXPECT_TRUE(cache.ok()) << cache.error();
    return cache.ok() ? std::move(cache).value() : CacheDb{};
  }

  // A database made by a root process, as the lookups would find it.
  void create_as_root() { open(kRoot); }

  void insert_row(RawDb& db, const std::string& values) {
    ASSERT_EQ(db.exec("INSERT INTO nss_passwd VALUES (" + values + ")"), SQLITE_OK) << values;
  }

  testing::TempDir dir_;
};

TEST_F(CacheDbTest, RootCreatesDirectoryFileAndTable) {
  mode_t old_mask = ::umask(077);  // the modes must come from chmod, not from the umask
  CacheDb cache = open(kRoot);
  ::umask(old_mask);
  ASSERT_TRUE(cache.connection);
  EXPECT_TRUE(cache.writable);
  EXPECT_EQ(mode_of(dir_path()), 0755u);
  EXPECT_EQ(mode_of(db_path()), 0644u);
  RawDb raw(db_path());
  EXPECT_EQ(raw.count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                      "name = 'nss_passwd'"),
            1);
}

struct OpenCase {
  const char* name;
  unsigned uid;
  bool file_exists;
  bool want_write;
  bool connection;
  bool writable;
  bool directory_after;
};

TEST_F(CacheDbTest, OpeningRules) {
  const OpenCase cases[] = {
      {"user, no file", kUser, false, true, false, false, false},
      {"user, no file, read only", kUser, false, false, false, false, false},
      {"user, existing file", kUser, true, true, true, false, true},
      {"root, no file, read only", kRoot, false, false, false, false, true},
      {"root, existing file, read only", kRoot, true, false, true, false, true},
      {"root, existing file", kRoot, true, true, true, true, true},
  };
  for (const OpenCase& row : cases) {
    SCOPED_TRACE(row.name);
    testing::TempDir fresh;
    std::string path = fresh / "var/cache/nss-korvanthel/cache.db";
    if (row.file_exists) {
      ASSERT_TRUE(open_cache_db(path, kNssPasswdCreateTable, true, kRoot).ok());
    }
    Result<CacheDb> cache = open_cache_db(path, kNssPasswdCreateTable, row.want_write, row.uid);
    ASSERT_TRUE(cache.ok()) << cache.error();
    EXPECT_EQ(static_cast<bool>(cache->connection), row.connection);
    EXPECT_EQ(cache->writable, row.writable);
    EXPECT_EQ(exists(path), row.file_exists);
    EXPECT_EQ(exists(fresh / "var/cache/nss-korvanthel"), row.directory_after);
    EXPECT_EQ(exists(fresh / "var"), row.directory_after);
  }
}

TEST_F(CacheDbTest, ReadOnlyHandlesNeverWrite) {
  create_as_root();
  for (bool want_write : {true, false}) {
    CacheDb cache = open(want_write ? kUser : kRoot, want_write);
    ASSERT_TRUE(cache.connection);
    store_user(cache, user("alice", 1000));
    NssUser bob = user("bob", 1001);
    store_users(cache, {&bob});
    // The connection itself must refuse writes, not only the store functions.
    EXPECT_EQ(sqlite3_exec(cache.connection.get(), "CREATE TABLE t (x)", nullptr, nullptr, nullptr),
              SQLITE_READONLY);
  }
  RawDb raw(db_path());
  EXPECT_EQ(raw.count("SELECT count(*) FROM nss_passwd"), 0);
}

// Files a creator killed part-way, a full disk or a stray write leave: root replaces each by a
// new cache, any other process uses it as it is and finds nothing.
TEST_F(CacheDbTest, BrokenFileIsReplacedByRootAndLeftToOthers) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;  // in the trace of root's open
  } cases[] = {
      {"empty file", [](const std::string& path) { std::ofstream{path}; }, "is empty (0 bytes)"},
      {"not a database",
       [](const std::string& path) { std::ofstream{path} << std::string(8192, '\x5a'); },
       "is not an SQLite database"},
      {"a database without the table",
       [](const std::string& path) { RawDb(path).exec("CREATE TABLE other (x)"); },
       "has no table nss_passwd"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testing::TempDir fresh;
    const std::string dir = fresh / "cache";
    const std::string path = dir + "/cache.db";
    testing::make_dirs(dir);
    row.make(path);
    ::chmod(path.c_str(), 0644);
    const std::string before = testing::read_file(path);

    Result<CacheDb> reader = open_cache_db(path, kNssPasswdCreateTable, true, kUser);
    if (reader.ok()) {
      EXPECT_FALSE(store_user(*reader, user("alice", 1000)));
      EXPECT_FALSE(lookup_user(*reader, "alice"));
      EXPECT_TRUE(list_users(*reader).empty());
    }
    EXPECT_EQ(testing::read_file(path), before);

    std::vector<std::string> notes;
    trace::set_observer(
        [](std::string_view, const std::string& text, void* context) {
          static_cast<std::vector<std::string>*>(context)->push_back(text);
        },
        &notes);
    Result<CacheDb> root = open_cache_db(path, kNssPasswdCreateTable, true, kRoot);
    trace::set_observer(nullptr);
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_EQ(notes, std::vector<std::string>{path + " " + row.reason +
                                              ": replaced by a new, empty cache"});
    EXPECT_TRUE(store_user(*root, user("alice", 1000)));
    EXPECT_EQ(lookup_user(*root, "alice"), user("alice", 1000));
    EXPECT_EQ(mode_of(path), 0644u);
    // Nothing of the temporary file stays.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"cache.db"});
  }
}

// A sound file keeps its rows, whatever else it holds.
TEST_F(CacheDbTest, GoodFileIsNeverReplaced) {
  create_as_root();
  {
    CacheDb cache = open(kRoot);
    store_user(cache, user("alice", 1000));
  }
  {
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("CREATE TABLE other (x)"), SQLITE_OK);
  }
  CacheDb cache = open(kRoot);
  EXPECT_EQ(lookup_user(cache, "alice"), user("alice", 1000));
  RawDb raw(db_path());
  EXPECT_EQ(raw.count("SELECT count(*) FROM sqlite_master WHERE name = 'other'"), 1);
}

// What another user could have put in place of the cache, or of its directory: never used, for
// root or for readers, never opened in a way that waits, never followed.
TEST_F(CacheDbTest, OnlyASoundFileInASoundDirectoryIsUsed) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(const testing::TempDir&, const std::string&)> make;
    const char* problem;  // in the error
    bool needs_root;      // to give a file to another user
  } cases[] = {
      {"a FIFO",
       [](const testing::TempDir&, const std::string& path) { ::mkfifo(path.c_str(), 0644); },
       "is a FIFO", false},
      {"a link to a file that does not exist yet",
       [](const testing::TempDir& dir, const std::string& path) {
         ::symlink((dir / "target").c_str(), path.c_str());
       },
       "is a symbolic link", false},
      {"a link to a good cache",
       [](const testing::TempDir& dir, const std::string& path) {
         ASSERT_TRUE(open_cache_db(dir / "good/cache.db", kNssPasswdCreateTable, true, kRoot).ok());
         ::symlink((dir / "good/cache.db").c_str(), path.c_str());
       },
       "is a symbolic link", false},
      {"a directory",
       [](const testing::TempDir&, const std::string& path) { ::mkdir(path.c_str(), 0755); },
       "is a directory", false},
      {"a file others may write",
       [](const testing::TempDir&, const std::string& path) {
         ASSERT_TRUE(open_cache_db(path, kNssPasswdCreateTable, true, kRoot).ok());
         ::chmod(path.c_str(), 0666);
       },
       "can be written by group or others (mode 0666)", false},
      {"a directory others may write",
       [](const testing::TempDir&, const std::string& path) {
         ASSERT_TRUE(open_cache_db(path, kNssPasswdCreateTable, true, kRoot).ok());
         ::chmod(path.substr(0, path.rfind('/')).c_str(), 01777);
       },
       "can be written by group or others (mode 1777)", false},
      {"a database another user made",
       [](const testing::TempDir&, const std::string& path) {
         ASSERT_TRUE(open_cache_db(path, kNssPasswdCreateTable, true, kRoot).ok());
         ASSERT_EQ(::chown(path.c_str(), 1000, 1000), 0);
       },
       "is owned by uid 1000, not root", true},
      {"a directory of another user",
       [](const testing::TempDir&, const std::string& path) {
         ASSERT_TRUE(open_cache_db(path, kNssPasswdCreateTable, true, kRoot).ok());
         ASSERT_EQ(::chown(path.substr(0, path.rfind('/')).c_str(), 1000, 1000), 0);
       },
       "is owned by uid 1000, not root", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && !root) {
      std::printf("skipped: %s (only root can give a file to another user)\n", row.name);
      continue;
    }
    testing::TempDir fresh;
    const std::string path = fresh / "cache/cache.db";
    testing::make_dirs(fresh / "cache");
    row.make(fresh, path);
    for (unsigned uid : {kRoot, kUser}) {
      for (bool want_write : {true, false}) {
        // In a child, so that an open that waits fails the test rather than hanging it.
        const pid_t child = ::fork();
        if (child == 0) {
          ::alarm(10);
          Result<CacheDb> cache = open_cache_db(path, kNssPasswdCreateTable, want_write, uid);
          const bool refused = !cache.ok() && cache.error().find(row.problem) != std::string::npos;
          if (!refused) std::fprintf(stderr, "%s\n", cache.ok() ? "used" : cache.error().c_str());
          ::_exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "uid " << uid << (want_write ? ", to write" : ", to read") << ": status " << status;
      }
    }
    EXPECT_FALSE(exists(fresh / "target"));  // nothing made through the link
  }
}

// A store never waits for a lock: one that finds the cache locked is dropped at once, so a
// lookup that has its answer is not held by whoever holds the lock (any user who can read the
// file can). The lock here lasts 2 s: a store that waited would have written after it.
TEST_F(CacheDbTest, StoreFindingTheCacheLockedIsDroppedAtOnce) {
  ::chmod(dir_.path().c_str(), 0755);  // for the other user
  CacheDb cache = open(kRoot);
  store_user(cache, user("a@example.com", 1));
  const struct {
    const char* name;
    bool as_other_user;  // a reader's lock taken by another user, as with fcntl(F_RDLCK)
  } cases[] = {{"another writer's transaction", false}, {"a reader's lock", true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(ready[0]);
      if (row.as_other_user) {
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        // As one fcntl lock: the shared range of SQLite's lock bytes, held as a reader holds it.
        const int fd = ::open(db_path().c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000000 + 2;  // SQLite's shared range, after its pending and reserved
        lock.l_len = 510;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(4);
      } else {
        RawDb other(db_path());
        if (other.exec("BEGIN IMMEDIATE") != SQLITE_OK) ::_exit(5);
        other.exec("INSERT INTO nss_passwd VALUES ('x', 9, 9, 'g', '/h', '/s', 0)");
        (void)::write(ready[1], "x", 1);
        ::sleep(2);
        other.exec("COMMIT");
        ::_exit(0);
      }
      (void)::write(ready[1], "x", 1);
      ::sleep(2);
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_FALSE(store_user(cache, user("b@example.com", 2)));
    EXPECT_FALSE(lookup_user(cache, "b@example.com"));
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Once the lock is gone the next store writes.
    EXPECT_TRUE(store_user(cache, user("b@example.com", 2)));
    EXPECT_EQ(lookup_user(cache, "b@example.com"), user("b@example.com", 2));
    RawDb(db_path()).exec("DELETE FROM nss_passwd WHERE name <> 'a@example.com'");
  }
}

// No directory on the way to the cache is ever open to all, whatever the umask.
TEST_F(CacheDbTest, NewDirectoriesHaveTheirFinalModeWhateverTheUmask) {
  const mode_t old_mask = ::umask(0);
  CacheDb cache = open(kRoot);
  ::umask(old_mask);
  ASSERT_TRUE(cache.connection);
  for (const std::string& dir : {dir_ / "var", dir_ / "var/cache", dir_path()}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(mode_of(dir), 0755u);
  }
}

TEST_F(CacheDbTest, ParentThatCannotBeMadeIsAnError) {
  dir_.write("var/cache", "a file where a directory should be");
  Result<CacheDb> cache = open_cache_db(db_path(), kNssPasswdCreateTable, true, kRoot);
  ASSERT_FALSE(cache.ok());
  EXPECT_NE(cache.error().find(dir_path()), std::string::npos) << cache.error();
}

TEST_F(CacheDbTest, StoreAndLookUp) {
  CacheDb cache = open(kRoot);
  store_user(cache, user("alice@example.com", 1000));
  store_user(cache, user("bob@example.com", 4294967295u));
  EXPECT_EQ(lookup_user(cache, "alice@example.com"), user("alice@example.com", 1000));
  EXPECT_EQ(lookup_user(cache, 4294967295u), user("bob@example.com", 4294967295u));
  EXPECT_FALSE(lookup_user(cache, "ALICE@example.com"));
  EXPECT_FALSE(lookup_user(cache, 7u));
  EXPECT_EQ(list_users(cache).size(), 2u);

  NssUser changed{"alice@example.com", 2000, 2000, "New", "/new", "/bin/zsh"};
  std::int64_t before = unix_now();
  store_user(cache, changed);
  EXPECT_EQ(lookup_user(cache, "alice@example.com"), changed);
  EXPECT_FALSE(lookup_user(cache, 1000u));
  RawDb raw(db_path());
  EXPECT_EQ(raw.count("SELECT count(*) FROM nss_passwd WHERE name = 'alice@example.com'"), 1);
  EXPECT_GE(raw.count("SELECT last_updated FROM nss_passwd WHERE name = 'alice@example.com'"),
            before);
}

TEST_F(CacheDbTest, BatchStoreMatchesSingleStores) {
  CacheDb batch = open(kRoot);
  std::vector<NssUser> users;
  for (std::uint32_t i = 0; i < 300; ++i) users.push_back(user("u" + std::to_string(i), i));
  users.push_back(NssUser{"u7", 77, 77, "second u7", "/", "/bin/sh"});  // later one wins
  std::vector<const NssUser*> pointers;
  for (const NssUser& u : users) pointers.push_back(&u);
  store_users(batch, pointers);

  testing::TempDir other;
  std::string single_path = other / "cache.db";
  Result<CacheDb> single = open_cache_db(single_path, kNssPasswdCreateTable, true, kRoot);
  ASSERT_TRUE(single.ok());
  for (const NssUser& u : users) store_user(*single, u);

  std::vector<NssUser> from_batch = list_users(batch);
  std::vector<NssUser> from_single = list_users(*single);
  auto by_name = [](const NssUser& a, const NssUser& b) { return a.name < b.name; };
  std::sort(from_batch.begin(), from_batch.end(), by_name);
  std::sort(from_single.begin(), from_single.end(), by_name);
  EXPECT_EQ(from_batch.size(), 300u);
  EXPECT_EQ(from_batch, from_single);
  EXPECT_EQ(lookup_user(batch, "u7")->uid, 77u);
  EXPECT_TRUE(sqlite3_get_autocommit(batch.connection.get()));  // no transaction left open
}

// A store that finds its row already as it would write it skips the write; the rows, their
// values and their order (a replace moves a row to the end) must be what writing gives.
TEST_F(CacheDbTest, RepeatedStoresLeaveWhatReplacingLeaves) {
  CacheDb cache = open(kRoot);
  auto names_in_order = [&] {
    std::vector<std::string> names;
    for (const NssUser& u : list_users(cache)) names.push_back(u.name);
    return names;
  };
  const NssUser a = user("a@example.com", 1);
  const NssUser b = user("b@example.com", 2);
  store_user(cache, a);
  store_user(cache, b);
  store_user(cache, b);  // already last and the same: nothing moves
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"a@example.com", "b@example.com"}));
  store_user(cache, a);  // the same values, but not last: replaced, so it moves to the end
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"b@example.com", "a@example.com"}));
  store_user(cache, a);
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"b@example.com", "a@example.com"}));

  // Any other value is written, even as the last row.
  NssUser changed = a;
  changed.shell = "/bin/zsh";
  store_user(cache, changed);
  EXPECT_EQ(lookup_user(cache, "a@example.com"), changed);
  RawDb raw(db_path());
  // A value stored with another type is rewritten with the type a store gives it.
  ASSERT_EQ(raw.exec("UPDATE nss_passwd SET uid = '1' WHERE name = 'a@example.com'"), SQLITE_OK);
  store_user(cache, changed);
  EXPECT_EQ(
      raw.count("SELECT typeof(uid) = 'integer' FROM nss_passwd WHERE name = 'a@example.com'"), 1);
  // A row written in another second is written again, with the time of now.
  ASSERT_EQ(raw.exec("UPDATE nss_passwd SET last_updated = last_updated - 5"), SQLITE_OK);
  const std::int64_t before = unix_now();
  store_user(cache, changed);
  EXPECT_GE(raw.count("SELECT last_updated FROM nss_passwd WHERE name = 'a@example.com'"), before);
  EXPECT_EQ(raw.count("SELECT count(*) FROM nss_passwd"), 2);
}

// The file change counter of the database header: every committed write moves it.
std::uint32_t change_counter(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char bytes[4] = {};
  file.seekg(24);
  file.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// The write is skipped only when the user's row is the last row, holds these very values and
// was written in this same second; anything else is written, as the file's change counter shows.
TEST_F(CacheDbTest, OnlyAStoreThatWouldChangeNothingIsSkipped) {
  const NssUser a = user("a@example.com", 1);
  const NssUser b = user("b@example.com", 2);
  NssUser b_renamed_a = b;  // b's values under a's name
  b_renamed_a.name = a.name;
  NssUser b_other_gecos = b;
  b_other_gecos.gecos = "other";
  const struct {
    const char* name;
    std::vector<NssUser> before;  // stored first, in this order
    NssUser stored;
    bool written;
  } cases[] = {
      {"the last row, the same values", {a, b}, b, false},
      {"the same values, not the last row", {a, b}, a, true},
      {"the last row, another value", {a, b}, b_other_gecos, true},
      {"another user's values under this name", {a, b}, b_renamed_a, true},
      {"a new user", {a}, b, true},
      {"an empty table", {}, a, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    const std::string path = dir / "cache.db";
    Result<CacheDb> cache = open_cache_db(path, kNssPasswdCreateTable, true, kRoot);
    ASSERT_TRUE(cache.ok());
    // Retried when the clock ticks during one round: the rows must have been written in the
    // second of the store under test.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::int64_t now = unix_now();
      RawDb(path).exec("DELETE FROM nss_passwd");
      for (const NssUser& before : row.before) store_user(*cache, before);
      const std::uint32_t counter = change_counter(path);
      store_user(*cache, row.stored);
      if (unix_now() != now) continue;
      EXPECT_EQ(change_counter(path) != counter, row.written);
      EXPECT_EQ(lookup_user(*cache, row.stored.name), row.stored);
      break;
    }
  }
  // A row written in an earlier second is written again, even when it is last with these values.
  testing::TempDir dir;
  const std::string path = dir / "cache.db";
  Result<CacheDb> cache = open_cache_db(path, kNssPasswdCreateTable, true, kRoot);
  ASSERT_TRUE(cache.ok());
  store_user(*cache, a);
  ASSERT_EQ(RawDb(path).exec("UPDATE nss_passwd SET last_updated = last_updated - 1"), SQLITE_OK);
  const std::uint32_t counter = change_counter(path);
  store_user(*cache, a);
  EXPECT_NE(change_counter(path), counter);
}

// Every row in rowid order, with the types of the values: what later reads can tell apart.
std::vector<std::string> table_rows(const std::string& path) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteHandle db(raw);
  sqlite3_stmt* stmt_raw = nullptr;
  sqlite3_prepare_v2(
      db.get(),
      "SELECT name || '|' || uid || typeof(uid) || '|' || gid || typeof(gid) || '|' || "
      "gecos || '|' || homedir || '|' || shell FROM nss_passwd ORDER BY rowid",
      -1, &stmt_raw, nullptr);
  SqliteStatement stmt(stmt_raw);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
  }
  return rows;
}

// A list stored in one batch leaves exactly what storing its users one by one leaves, whether
// its rows are rewritten in place (they already stand at the end in the list's order) or not.
TEST_F(CacheDbTest, ListStoreLeavesWhatReplacingEachUserLeaves) {
  auto u = [](const char* name, std::uint32_t uid) { return user(name, uid); };
  const struct {
    const char* name;
    std::vector<NssUser> before;
    std::vector<NssUser> list;
  } rows[] = {
      {"empty table", {}, {u("a", 1), u("b", 2), u("c", 3)}},
      {"the same list again", {u("a", 1), u("b", 2), u("c", 3)}, {u("a", 1), u("b", 2), u("c", 3)}},
      {"new values", {u("a", 1), u("b", 2)}, {u("a", 10), u("b", 20)}},
      {"users added at the end",
       {u("a", 1), u("b", 2)},
       {u("a", 1), u("b", 2), u("c", 3), u("d", 4)}},
      {"an unlisted row before", {u("x", 9), u("a", 1), u("b", 2)}, {u("a", 1), u("b", 2)}},
      {"a row after the list", {u("a", 1), u("b", 2), u("c", 3)}, {u("a", 1), u("b", 2)}},
      {"another order", {u("a", 1), u("b", 2), u("c", 3)}, {u("a", 1), u("c", 3), u("b", 2)}},
      {"the first row listed last",
       {u("a", 1), u("b", 2), u("c", 3)},
       {u("b", 2), u("c", 3), u("a", 1)}},
      {"a user twice", {u("a", 1), u("b", 2)}, {u("a", 1), u("b", 2), u("a", 5)}},
      {"first user unknown", {u("a", 1)}, {u("z", 26), u("a", 1)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dirs;
    std::string batch_path = dirs / "batch.db";
    std::string single_path = dirs / "single.db";
    Result<CacheDb> batch = open_cache_db(batch_path, kNssPasswdCreateTable, true, kRoot);
    Result<CacheDb> single = open_cache_db(single_path, kNssPasswdCreateTable, true, kRoot);
    ASSERT_TRUE(batch.ok() && single.ok());
    for (const NssUser& before : row.before) {
      store_user(*batch, before);
      store_user(*single, before);
    }
    // A value of another type, which the stores must turn back into an integer.
    RawDb(batch_path).exec("UPDATE nss_passwd SET gid = CAST(gid AS TEXT) WHERE name = 'b'");
    RawDb(single_path).exec("UPDATE nss_passwd SET gid = CAST(gid AS TEXT) WHERE name = 'b'");

    const std::int64_t before = unix_now();
    store_user_list(*batch, [&](const std::function<bool(const UserView&)>& visit) {
      for (const NssUser& listed : row.list) {
        if (!visit(view_of(listed))) return;
      }
    });
    for (const NssUser& listed : row.list) store_user(*single, listed);
    EXPECT_EQ(table_rows(batch_path), table_rows(single_path));
    std::string listed_names;
    for (const NssUser& listed : row.list)
      listed_names += (listed_names.empty() ? "'" : ", '") + listed.name + "'";
    EXPECT_EQ(RawDb(batch_path)
                  .count("SELECT min(last_updated) >= " + std::to_string(before) +
                         " FROM nss_passwd WHERE name IN (" + listed_names + ")"),
              1);
    EXPECT_TRUE(sqlite3_get_autocommit(batch->connection.get()));
  }
}

TEST_F(CacheDbTest, FreshnessBoundary) {
  create_as_root();
  struct {
    const char* name;
    std::int64_t stamp;  // relative to now, unless absolute
    bool absolute;
    bool fresh;
  } cases[] = {
      {"just written", 0, false, true},
      {"exactly 48 hours", -172800, false, true},
      {"one second older", -172801, false, false},
      {"five minutes ahead", 300, false, true},
      {"one second more", 301, false, false},
      {"ten years ahead", 315360000, false, false},
      {"earliest time", LLONG_MIN, true, false},
      {"latest time", LLONG_MAX, true, false},
  };
  RawDb raw(db_path());
  CacheDb cache = open(kUser);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Retried when the clock ticks during one round, so the exact boundary is tested without a
    // race.
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::int64_t now = unix_now();
      raw.exec("DELETE FROM nss_passwd");
      insert_row(raw, "'alice', 1000, 1, 'g', '/h', '/s', " +
                          std::to_string(row.absolute ? row.stamp : now + row.stamp));
      bool by_name = lookup_user(cache, "alice").has_value();
      bool by_uid = lookup_user(cache, 1000u).has_value();
      bool listed = list_users(cache).size() == 1;
      if (unix_now() != now) continue;
      EXPECT_EQ(by_name, row.fresh);
      EXPECT_EQ(by_uid, row.fresh);
      EXPECT_EQ(listed, row.fresh);
      // Stale rows are ignored, never deleted.
      EXPECT_EQ(raw.count("SELECT count(*) FROM nss_passwd"), 1);
      break;
    }
  }
}

TEST_F(CacheDbTest, UnusableRowsAreSkipped) {
  create_as_root();
  // Column affinity turns numbers written into TEXT columns into text, so only blobs (and a
  // NULL name) make a text column unusable.
  struct {
    const char* name;    // also the row's name column, unless null_name
    std::string values;  // uid, gid, gecos, homedir, shell, last_updated ("N" is now)
    bool usable;
  } cases[] = {
      {"good", "5, 5, 'g', '/h', '/s', N", true},
      {"largest ids", "4294967295, 4294967295, 'g', '/h', '/s', N", true},
      {"empty texts", "6, 6, '', '', '', N", true},
      {"uid -1", "-1, 5, 'g', '/h', '/s', N", false},
      {"uid 2^32", "4294967296, 5, 'g', '/h', '/s', N", false},
      {"gid -1", "5, -1, 'g', '/h', '/s', N", false},
      {"gid 2^32", "5, 4294967296, 'g', '/h', '/s', N", false},
      {"uid as text", "'5x', 5, 'g', '/h', '/s', N", false},
      {"uid as real", "5.5, 5, 'g', '/h', '/s', N", false},
      {"gecos as blob", "5, 5, x'6162', '/h', '/s', N", false},
      {"homedir as blob", "5, 5, 'g', x'2f', '/s', N", false},
      {"stamp as text", "5, 5, 'g', '/h', '/s', 'yesterday'", false},
      {"stamp as real", "5, 5, 'g', '/h', '/s', N.5", false},
      {"invalid UTF-8 shell", "5, 5, 'g', '/h', CAST(x'61ff' AS TEXT), N", false},
  };
  std::string now = std::to_string(unix_now());
  RawDb raw(db_path());
  for (const auto& row : cases) {
    std::string values = row.values;
    std::size_t at = values.find('N');
    if (at != std::string::npos) values.replace(at, 1, now);
    insert_row(raw, "'" + std::string(row.name) + "', " + values);
  }
  insert_row(raw, "NULL, 9, 9, 'g', '/h', '/s', " + now);

  CacheDb cache = open(kUser);
  std::vector<std::string> usable;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lookup_user(cache, row.name).has_value(), row.usable);
    if (row.usable) usable.push_back(row.name);
  }
  EXPECT_FALSE(lookup_user(cache, 9u));
  std::vector<std::string> listed;
  for (const NssUser& u : list_users(cache)) listed.push_back(u.name);
  std::sort(listed.begin(), listed.end());
  std::sort(usable.begin(), usable.end());
  EXPECT_EQ(listed, usable);
}

// The limit holds for the handle, which is one lookup's: its statements do not each wait it out.
TEST_F(CacheDbTest, LockedDatabaseWaitsForTheBusyTimeoutOnceThenFindsNothing) {
  CacheDb writer = open(kRoot);
  store_user(writer, user("alice", 1000));
  RawDb holder(db_path());
  ASSERT_EQ(holder.exec("BEGIN EXCLUSIVE"), SQLITE_OK);

  CacheDb reader = open(kUser);
  auto start = std::chrono::steady_clock::now();
  std::optional<NssUser> found = lookup_user(reader, "alice");
  std::optional<NssUser> by_uid = lookup_user(reader, 1000u);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(found);
  EXPECT_FALSE(by_uid);
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 8.0);

  holder.exec("COMMIT");
  EXPECT_TRUE(lookup_user(reader, "alice"));
}

}  // namespace
}  // namespace korvanthel
