// SPDX-License-Identifier: LGPL-2.1-or-later
// Keeps fork() out of the module's SQLite calls: a child must never inherit a lock of SQLite
// that another thread of the parent held at the fork.
#pragma once

#include <sqlite3.h>

#include <cstdint>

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

// How long a connection may still wait for a busy database. The limit holds for the connection's
// whole life, which is one lookup: the statements of that lookup share it rather than each
// waiting it out again.
struct BusyWait {
  sqlite3* db = nullptr;
  std::int64_t waited_ms = 0;
  // Cleared while a connection stores what the daemon has just answered: a lookup that has its
  // answer never waits for a lock that any process able to read the file can hold.
  bool allowed = true;
};

// While it lives, the connection's busy database fails at once.
class NoBusyWait {
 public:
  explicit NoBusyWait(BusyWait* wait) : wait_(wait), was_(wait != nullptr && wait->allowed) {
    if (wait_ != nullptr) wait_->allowed = false;
  }
  ~NoBusyWait() {
    if (wait_ != nullptr) wait_->allowed = was_;
  }
  NoBusyWait(const NoBusyWait&) = delete;
  NoBusyWait& operator=(const NoBusyWait&) = delete;

 private:
  BusyWait* wait_;
  bool was_;
};

// What sqlite3_busy_timeout(db, kSqliteBusyTimeoutMs) does, with each sleep taken outside the
// guard, so that a fork never waits for a busy database; the limit counts every wait of the
// connection together, and none is made while wait->allowed is false. wait must outlive the
// connection.
void use_busy_wait(BusyWait* wait);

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
