// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/sqlite_fork_guard.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "cache/cache_db.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

int wait_for(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Spins until condition holds; false if it never does within about 10 s.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    ::usleep(1000);
  }
  return false;
}

sqlite3* open_database(const std::string& path) {
  SqliteCallGuard guard;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  return db;
}

int run(sqlite3* db, const char* sql) {
  SqliteCallGuard guard;
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void close_database(sqlite3* db) {
  SqliteCallGuard guard;
  sqlite3_close(db);
}

TEST(SqliteForkGuard, ForkWaitsForACallInProgressAndHoldsNewOnesOff) {
  std::atomic<int> order{0};
  std::atomic<bool> holding{false};
  int released = -1;
  long forks_seen_by_later_call = -1;
  std::thread later;
  std::thread calling([&] {
    SqliteCallGuard guard;
    holding = true;
    // The fork has begun and waits for this call.
    while (sqlite_guard_state().forks == 0) ::sched_yield();
    later = std::thread([&] {
      SqliteCallGuard held_off;
      forks_seen_by_later_call = sqlite_guard_state().forks;
    });
    ::usleep(20000);
    released = order++;
  });
  while (!holding) ::sched_yield();
  const pid_t child = ::fork();
  if (child == 0) {
    // The child starts with no call in progress and no fork pending, and takes the guard freely.
    const SqliteGuardState state = sqlite_guard_state();
    bool ok = state.in_progress == 0 && state.forks == 0;
    {
      SqliteCallGuard guard;
      ok = ok && sqlite_guard_state().in_progress == 1;
    }
    ::_exit(ok ? 0 : 1);
  }
  const int forked = order++;
  calling.join();
  later.join();
  EXPECT_GT(forked, released);
  EXPECT_EQ(forks_seen_by_later_call, 0);
  EXPECT_EQ(wait_for(child), 0);
  EXPECT_EQ(sqlite_guard_state().in_progress, 0);
}

TEST(SqliteForkGuard, NestedGuardsCountOnce) {
  {
    SqliteCallGuard outer;
    SqliteCallGuard inner;
    EXPECT_EQ(sqlite_guard_state().in_progress, 1);
  }
  EXPECT_EQ(sqlite_guard_state().in_progress, 0);
}

TEST(SqliteForkGuard, ForkDoesNotWaitForABusyDatabase) {
  testing::TempDir dir;
  const std::string path = dir / "busy.db";
  sqlite3* holder = open_database(path);
  ASSERT_EQ(run(holder, "CREATE TABLE t (x); BEGIN EXCLUSIVE"), SQLITE_OK);

  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  int rc = -1;
  std::thread waiting([&] {
    sqlite3* db = open_database(path);
    BusyWait wait{db};
    use_busy_wait(&wait);
    started = true;
    rc = run(db, "SELECT * FROM t");
    done = true;
    close_database(db);
  });
  while (!started) ::sched_yield();
  ::usleep(200000);  // well into its busy wait
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // The holder keeps its lock until now: had the fork waited out the busy wait, the select would
  // have given up already.
  const bool done_at_fork = done;
  EXPECT_EQ(run(holder, "COMMIT"), SQLITE_OK);
  waiting.join();
  close_database(holder);
  EXPECT_FALSE(done_at_fork);
  EXPECT_EQ(rc, SQLITE_OK);
  EXPECT_EQ(wait_for(child), 0);
}

TEST(SqliteForkGuard, ChildOfAWaitInsideATransactionLeavesTheCachesAlone) {
  testing::TempDir dir;
  const std::string path = dir / "commit.db";
  sqlite3* reader = open_database(path);
  ASSERT_EQ(run(reader, "CREATE TABLE t (x); INSERT INTO t VALUES (1)"), SQLITE_OK);
  // A read in progress: the writer's commit waits for it, holding its own locks.
  sqlite3_stmt* reading = nullptr;
  {
    SqliteCallGuard guard;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT x FROM t", -1, &reading, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(reading), SQLITE_ROW);
  }

  int rc = -1;
  std::thread writing([&] {
    sqlite3* db = open_database(path);
    BusyWait wait{db};
    use_busy_wait(&wait);
    rc = run(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES (2); COMMIT");
    close_database(db);
  });
  ASSERT_TRUE(eventually([] { return sqlite_guard_state().sleeping_in_transaction > 0; }));
  const auto child_sees = [&dir] {
    const pid_t child = ::fork();
    if (child == 0) {
      const bool unknown = sqlite_file_locks_unknown();
      const bool refused = !open_cache_db(dir / "cache.db", kNssPasswdCreateTable, false, 1000);
      ::_exit(unknown && refused ? 1 : !unknown && !refused ? 0 : 2);
    }
    return wait_for(child);
  };
  EXPECT_EQ(child_sees(), 1);
  EXPECT_FALSE(sqlite_file_locks_unknown());
  {
    SqliteCallGuard guard;
    sqlite3_finalize(reading);
  }
  writing.join();
  EXPECT_EQ(rc, SQLITE_OK);
  // Nothing waits now: the next child uses the caches.
  EXPECT_EQ(child_sees(), 0);
  close_database(reader);
}

}  // namespace
}  // namespace korvanthel
