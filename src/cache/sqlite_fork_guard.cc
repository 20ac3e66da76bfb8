// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/sqlite_fork_guard.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

// Only the thread that forks lives on in the child. Had another thread been inside SQLite at the
// fork, holding one of SQLite's own mutexes (the memory mutex of sqlite3Malloc, the main mutex of
// open and close, the Unix VFS's mutex over its open files and each file's lock mutex), the
// child's first lookup would wait for ever on a mutex no thread of it will release. So fork()
// waits, in a pthread_atfork handler, until no thread of the module is inside SQLite, and holds
// new calls off until it is done.
//
// Turning SQLite's own mutexes off instead is not open to a library loaded into any process:
// sqlite3_config() (SQLITE_CONFIG_MEMSTATUS off, which drops only the memory mutex, or the
// single-thread mode, which drops them all) is process-wide, must come before SQLite is first
// initialised (the host program or another library may have done that already), and would change
// the host's own use of SQLite under it. The host's own SQLite calls stay outside this guard.
//
// The hold-off covers SQLite calls, and the spans in which a connection of the module holds a lock
// on a database file (a statement's read, a batch's transaction): SQLite records those locks per
// file for the whole process, so a child forked in such a span would find the file locked by a
// connection it does not have, for good. It never covers a busy database's wait: use_busy_wait's
// handler sleeps outside the guard, and a fork lands between two tries, when the sleeping thread
// holds none of SQLite's mutexes (connections without a mutex of their own, as the cache's writers
// open them; a read-only connection's own mutex is never used by the child). The sleeper may
// still hold a file lock (a commit waiting for readers to finish), so a child forked while any
// thread of the module slept there uses no cache database at all.

namespace korvanthel {
namespace {

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_idle = PTHREAD_COND_INITIALIZER;     // g_in_progress fell to 0
pthread_cond_t g_resumed = PTHREAD_COND_INITIALIZER;  // g_forks fell to 0
long g_in_progress = 0;                               // threads inside a guard
long g_forks = 0;     // forks between their prepare and parent handlers
long g_sleeping = 0;  // threads in a busy wait's sleep with a transaction, outside the guard
bool g_locks_unknown = false;  // forked while some thread slept there
pthread_once_t g_once = PTHREAD_ONCE_INIT;
thread_local unsigned t_depth = 0;  // this thread's nested guards

void before_fork() {
  ::pthread_mutex_lock(&g_lock);
  ++g_forks;
  // A fork from inside a guard of this same thread (none of the module's does) waits only for
  // the others.
  const long own = t_depth > 0 ? 1 : 0;
  while (g_in_progress > own) ::pthread_cond_wait(&g_idle, &g_lock);
  ::pthread_mutex_unlock(&g_lock);
}

void after_fork_in_parent() {
  ::pthread_mutex_lock(&g_lock);
  if (--g_forks == 0) ::pthread_cond_broadcast(&g_resumed);
  ::pthread_mutex_unlock(&g_lock);
}

// The child starts with this thread alone: the waiters of the parent's threads are not there,
// and the condition variables must not remember them.
void after_fork_in_child() {
  ::pthread_mutex_init(&g_lock, nullptr);
  ::pthread_cond_init(&g_idle, nullptr);
  ::pthread_cond_init(&g_resumed, nullptr);
  g_in_progress = t_depth > 0 ? 1 : 0;
  g_forks = 0;
  if (g_sleeping > 0) g_locks_unknown = true;
  g_sleeping = 0;
}

// Registered at the first call into SQLite, not when the module is loaded. If registering fails,
// forks are simply not held off.
void register_fork_handlers() {
  (void)::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
}

// sleeping: -1 when a busy wait's sleep ends here.
void enter(int sleeping = 0) {
  ::pthread_once(&g_once, &register_fork_handlers);
  ::pthread_mutex_lock(&g_lock);
  // A sleeper held off here still holds its locks: it counts as asleep until it is back inside.
  while (g_forks > 0) ::pthread_cond_wait(&g_resumed, &g_lock);
  g_sleeping += sleeping;
  ++g_in_progress;
  ::pthread_mutex_unlock(&g_lock);
}

// sleeping: 1 when a busy wait's sleep starts here.
void leave(int sleeping = 0) {
  ::pthread_mutex_lock(&g_lock);
  g_sleeping += sleeping;
  if (--g_in_progress == 0 && g_forks > 0) ::pthread_cond_broadcast(&g_idle);
  ::pthread_mutex_unlock(&g_lock);
}

void sleep_ms(int ms) {
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The delays of sqlite3_busy_timeout: short tries first, then every 100 ms, until what is left
// of the connection's limit is used up.
int busy_wait(void* context, int count) {
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  constexpr int kSteps = static_cast<int>(sizeof kDelays / sizeof kDelays[0]);
  auto* wait = static_cast<BusyWait*>(context);
  if (!wait->allowed) return 0;
  std::int64_t delay = kDelays[count < kSteps ? count : kSteps - 1];
  const std::int64_t left = kSqliteBusyTimeoutMs - wait->waited_ms;
  if (left <= 0) return 0;
  if (delay > left) delay = left;
  wait->waited_ms += delay;
  // Without a transaction the connection holds no lock on the file while it waits for one.
  const int holding = sqlite3_txn_state(wait->db, nullptr) != SQLITE_TXN_NONE;
  const unsigned depth = t_depth;
  if (depth > 0) {
    t_depth = 0;
    leave(holding);
  }
  sleep_ms(static_cast<int>(delay));
  if (depth > 0) {
    enter(-holding);
    t_depth = depth;
  }
  return 1;
}

}  // namespace

SqliteCallGuard::SqliteCallGuard() {
  if (t_depth++ == 0) enter();
}

SqliteCallGuard::~SqliteCallGuard() {
  if (--t_depth == 0) leave();
}

void use_busy_wait(BusyWait* wait) {
  SqliteCallGuard guard;
  sqlite3_busy_handler(wait->db, &busy_wait, wait);
}

bool sqlite_file_locks_unknown() {
  ::pthread_mutex_lock(&g_lock);
  const bool unknown = g_locks_unknown;
  ::pthread_mutex_unlock(&g_lock);
  return unknown;
}

SqliteGuardState sqlite_guard_state() {
  ::pthread_mutex_lock(&g_lock);
  SqliteGuardState state{g_in_progress, g_forks, g_sleeping};
  ::pthread_mutex_unlock(&g_lock);
  return state;
}

}  // namespace korvanthel
