// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps fork() out of the module's SQLite calls: a child must never inherit a lock of SQLite
// that another thread of the parent held at the fork.
#pragma once

#include <sqlite3.h>

namespace korvanthel {

// Held around every call of the module into SQLite (nested holds count once). While a thread
// of the process is in fork(), new holds wait until the fork is done; fork() waits for the
// holds in progress, which are short: the sleeps of a busy database happen outside the hold
// (use_busy_wait).
class SqliteCallGuard {
 public:
  SqliteCallGuard();
  ~SqliteCallGuard();
  SqliteCallGuard(const SqliteCallGuard&) = delete;
  SqliteCallGuard& operator=(const SqliteCallGuard&) = delete;
};

inline constexpr int kSqliteBusyTimeoutMs = 5000;

// What sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs) does, with each sleep taken outside the
// guard, so that a fork never waits for a busy database.
void use_busy_wait(sqlite3* db);

// True in a process forked (or descended from one forked) while a thread of the module waited
// for a busy database, possibly holding a lock on its file: SQLite's record of that lock would
// refuse this process's own uses of the file, each after the whole busy timeout.
bool sqlite_file_locks_unknown();

// The guard's counts (calls in progress, forks holding new ones off, busy waits asleep inside a
// transaction), for tests.
struct SqliteGuardState {
  long in_progress = 0;
  long forks = 0;
  long sleeping_in_transaction = 0;
};
SqliteGuardState sqlite_guard_state();

}  // namespace korvanthel
