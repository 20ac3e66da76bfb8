// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/cache_admin.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_text.h"
#include "cache/cache_db.h"
#include "cache/cache_place.h"
#include "cache/freshness.h"
#include "cache/sqlite_fork_guard.h"
#include "cache/sqlite_library.h"
#include "cache/sqlite_statement.h"
#include "cache/user_table.h"
#include "check/report_json.h"
#include "check/trace_printer.h"
#include "mapping/name_mapper.h"

namespace korvanthel::check {
namespace {

// Every column, in the table's order: the rows are read as the lookups read them.
constexpr const char* kListUsersByName =
    "SELECT name, uid, gid, gecos, homedir, shell, last_updated FROM nss_passwd ORDER BY name";
// Stops the build when the query's columns are not the ones the row readers expect: read_cache
// takes columns 0, 1, 2 and kLastUpdatedColumn by position.
static_assert(selects_user_columns(kListUsersByName));

// Empty when read_id refuses the column; the listing then shows "?" in place of the number.
std::optional<std::uint32_t> id_column(sqlite3_stmt* statement, int column) {
  std::uint32_t id = 0;
  if (!read_id(statement, column, id)) return std::nullopt;
  return id;
}

// The column's text as stored (shown escaped, valid UTF-8 or not); empty when it is no text.
std::string text_column(sqlite3_stmt* statement, int column) {
  // The type is asked before the text, because sqlite3_column_text converts a value in place and
  // the type is undefined after that. A number stored as a name thus gives an empty string, not
  // its digits.
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return {};
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  // The length comes from SQLite and is asked after the text, so it counts the UTF-8 bytes and
  // keeps a zero byte inside the name.
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// The database, opened without creating anything: nothing when it does not exist. Only what the
// module itself would use is opened, looked at first as the module looks at it; a broken file is
// replaced when writing, as root's lookups would replace it.
Result<SqliteHandle> open_existing(const std::string& path, bool write) {
  CachePlace place = inspect_cache_place(path);
  if (place.state == CachePlace::State::Untrusted) return fail(std::move(place.problem));
  // An empty handle is no error: it tells the callers that there is no database, and they test it
  // with !*db before any SQLite call.
  if (place.state != CachePlace::State::Trusted) return SqliteHandle();
  if (write) {
    Result<CacheDb> cache = open_cache_db(path, kNssPasswdCreateTable, true, ::getuid());
    if (!cache) return fail(std::move(cache).error());
    // Removing waits for the lookups' locks as long as they would. This also replaces the busy
    // handler, whose state stays behind with the handle.
    if (cache->connection) sqlite3_busy_timeout(cache->connection.get(), kSqliteBusyTimeoutMs);
    return std::move(cache->connection);
  }
  // Loading first gives the loader's own reason; without the library, sqlite3_open_v2 would answer
  // just SQLITE_MISUSE.
  if (Status<> loaded = load_sqlite(); !loaded) {
    return fail("cannot open " + path + ": " + std::move(loaded).error());
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // The handle takes ownership before rc is looked at, because a failed open usually still yields
  // a connection that must be closed. When there is none, the message comes from the code alone.
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    return fail("cannot open " + path + ": " +
                (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  // As long as the module waits for a locked cache.
  sqlite3_busy_timeout(db.get(), kSqliteBusyTimeoutMs);
  return db;
}

// 1 gives "1 cached user"; 0 and 2 take the plural, "0 cached users".
std::string counted(std::size_t count, const char* one, const char* more) {
  return std::to_string(count) + " " + (count == 1 ? one : more);
}

// Tests the real uid, the same one open_existing hands to open_cache_db.
bool require_root(std::ostream& err) {
  if (::getuid() == 0) return true;
  err << "korvanthel-check: only root can remove cached users (the module writes the cache only "
         "in root processes)\n";
  return false;
}

// Runs a DELETE with an optional name; the number of rows removed, or the error's text.
Result<int> run_delete(const std::string& path, const char* sql, const std::string* name) {
  Result<SqliteHandle> db = open_existing(path, true);
  if (!db) return fail(db.error());
  // A missing database counts as no rows removed: remove_cached_user then reports an unknown user,
  // while remove_all_cached_users succeeds with 0.
  if (!*db) return 0;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    return fail("cannot change " + path + ": " + sqlite3_errmsg(db->get()));
  }
  // Declared after db, so it is destroyed first and the statement is finalized before its
  // connection closes.
  SqliteStatement statement(raw);
  if (name != nullptr) {
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so name must stay
    // unchanged until the statement is done.
    sqlite3_bind_text64(statement.get(), 1, name->data(), name->size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  // A DELETE returns no rows, so one step runs it to the end. Another result, such as a lock held
  // past the busy timeout, is a failure.
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    return fail("cannot change " + path + ": " + sqlite3_errmsg(db->get()));
  }
  return sqlite3_changes(db->get());
}

}  // namespace

// Tells three cases apart: no database (exists is false), a database with no rows (exists is true,
// rows empty), and an error for one that cannot be opened or read.
Result<CacheListing> read_cache(const std::string& path) {
  Result<SqliteHandle> db = open_existing(path, false);
  if (!db) return fail(db.error());
  CacheListing listing;
  if (!*db) return listing;
  listing.exists = true;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db->get(), kListUsersByName, -1, &raw, nullptr) != SQLITE_OK) {
    // The SQLite message is the fallback; when cache_problem finds fault with the file itself, its
    // text replaces it and names the command that repairs it.
    std::string text = "cannot read " + path + ": " + sqlite3_errmsg(db->get());
    if (std::optional<std::string> problem = cache_problem(path, kNssPasswdCreateTable)) {
      text = *problem + "; korvanthel-check --cache-remove-all run as root replaces it now";
    }
    return fail(text);
  }
  SqliteStatement statement(raw);
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    CachedRow row;
    row.name = text_column(statement.get(), 0);
    row.uid = id_column(statement.get(), 1);
    row.gid = id_column(statement.get(), 2);
    // A time that is not an integer leaves last_updated empty, and row_counts then refuses the
    // row.
    if (sqlite3_column_type(statement.get(), kLastUpdatedColumn) == SQLITE_INTEGER) {
      row.last_updated = sqlite3_column_int64(statement.get(), kLastUpdatedColumn);
    }
    NssUser user;  // read as the lookups read it, only to tell whether they can
    row.readable = read_user_row(statement.get(), user);
    listing.rows.push_back(std::move(row));
  }
  // The loop ends on the first result that is not a row. Unless that is SQLITE_DONE the rows so
  // far are dropped, so a partial list is not taken for a whole one.
  if (rc != SQLITE_DONE) return fail("cannot read " + path + ": " + sqlite3_errmsg(db->get()));
  return listing;
}

// A row counts when the lookups can read it, it has a time, and that time is fresh at now.
bool row_counts(const CachedRow& row, std::int64_t now) {
  return row.readable && row.last_updated && is_fresh_time(*row.last_updated, now);
}

// With json, a failure is written into the document on out and err stays empty; the exit status is
// 1 in both forms.
int list_cache(const std::string& path, std::ostream& out, std::ostream& err, bool json) {
  Result<CacheListing> listing = read_cache(path);
  // Taken once, so that the rows and the total are judged at the same moment.
  const std::int64_t now = unix_now();
  if (json) {
    out << cache_listing_json(path, listing, now);
    return listing ? 0 : 1;
  }
  if (!listing) {
    err << "korvanthel-check: " << printable(listing.error()) << '\n';
    return 1;
  }
  if (!listing->exists) {
    out << printable("no cache at " + path + ": nothing is cached (root processes create it)")
        << '\n';
    return 0;
  }
  std::size_t counting = 0;
  for (const CachedRow& row : listing->rows) {
    counting += row_counts(row, now);
    auto id = [](const std::optional<std::uint32_t>& value) {
      return value ? std::to_string(*value) : std::string("?");
    };
    out << printable(row.name + "  uid " + id(row.uid) + "  gid " + id(row.gid) + "  " +
                     describe_row(row.last_updated, now, row.readable, RowWording::kListing))
        << '\n';
  }
  out << counted(listing->rows.size(), "cached user", "cached users") << ", " << counting
      << " of them used while the daemon cannot be reached (rows count for "
      << freshness_window_abbreviated() << ")\n";
  return 0;
}

int remove_cached_user(const std::string& path, const std::string& name, std::ostream& out,
                       std::ostream& err) {
  if (!require_root(err)) return 1;
  Result<int> removed = run_delete(path, "DELETE FROM nss_passwd WHERE name = ?1", &name);
  if (!removed) {
    err << "korvanthel-check: " << printable(removed.error()) << '\n';
    return 1;
  }
  // Removing nobody is an error here, so a mistyped name gives exit status 1. A name without "@"
  // gets a hint, as it may be the short form.
  if (*removed == 0) {
    std::string text = "no cached user " + name;
    if (!has_at_sign(name)) {
      text += " (the cache keeps directory account names, as --cache lists them)";
    }
    err << "korvanthel-check: " << printable(text) << '\n';
    return 1;
  }
  out << printable("removed " + name + " from " + path) << '\n';
  return 0;
}

int remove_all_cached_users(const std::string& path, std::ostream& out, std::ostream& err) {
  if (!require_root(err)) return 1;
  Result<int> removed = run_delete(path, "DELETE FROM nss_passwd", nullptr);
  if (!removed) {
    err << "korvanthel-check: " << printable(removed.error()) << '\n';
    return 1;
  }
  out << printable("removed " +
                   counted(static_cast<std::size_t>(*removed), "cached user", "cached users") +
                   " from " + path)
      << '\n';
  return 0;
}

}  // namespace korvanthel::check
