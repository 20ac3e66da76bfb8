// SPDX-License-Identifier: LGPL-2.1-or-later
// The SQLite functions the tree calls, defined here under their own names: each takes the
// library's function of that name, loaded with all the others at the first call (load_sqlite),
// and calls it. So the code calls SQLite as if it were linked, and the module does not list the
// library (and libm behind it) among the ones the C library must load with it.
#include "cache/sqlite_library.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>

#include "base/loaded_library.h"
#include "cache/sqlite_fork_guard.h"

// Every SQLite function called in the tree, one line each: the return type, the name, the
// parameters as <sqlite3.h> declares them (the compiler holds the definition below to that
// declaration) with a name for each, and those names. Another function is one more line, for a
// function that SQLite 3.34 already has: older libraries are refused as a whole. (The one
// variadic function, sqlite3_db_config, is written out below.)
#define KORVANTHEL_SQLITE_FUNCTIONS(X)                                                             \
  X(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v))                \
  X(int, sqlite3_bind_text64,                                                                      \
    (sqlite3_stmt * s, int i, const char* t, sqlite3_uint64 n, void (*d)(void*), unsigned char e), \
    (s, i, t, n, d, e))                                                                            \
  X(int, sqlite3_busy_handler, (sqlite3 * db, int (*f)(void*, int), void* a), (db, f, a))          \
  X(int, sqlite3_busy_timeout, (sqlite3 * db, int ms), (db, ms))                                   \
  X(int, sqlite3_changes, (sqlite3 * db), (db))                                                    \
  X(int, sqlite3_close_v2, (sqlite3 * db), (db))                                                   \
  X(int, sqlite3_column_bytes, (sqlite3_stmt * s, int c), (s, c))                                  \
  X(int, sqlite3_column_count, (sqlite3_stmt * s), (s))                                            \
  X(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int c), (s, c))                        \
  X(const char*, sqlite3_column_name, (sqlite3_stmt * s, int c), (s, c))                           \
  X(const unsigned char*, sqlite3_column_text, (sqlite3_stmt * s, int c), (s, c))                  \
  X(int, sqlite3_column_type, (sqlite3_stmt * s, int c), (s, c))                                   \
  X(const char*, sqlite3_errmsg, (sqlite3 * db), (db))                                             \
  X(const char*, sqlite3_errstr, (int rc), (rc))                                                   \
  X(int, sqlite3_exec,                                                                             \
    (sqlite3 * db, const char* sql, int (*f)(void*, int, char**, char**), void* a, char** error),  \
    (db, sql, f, a, error))                                                                        \
  X(int, sqlite3_extended_result_codes, (sqlite3 * db, int on), (db, on))                          \
  X(int, sqlite3_finalize, (sqlite3_stmt * s), (s))                                                \
  X(void, sqlite3_free, (void* p), (p))                                                            \
  X(int, sqlite3_get_autocommit, (sqlite3 * db), (db))                                             \
  X(int, sqlite3_open_v2, (const char* path, sqlite3** db, int flags, const char* vfs),            \
    (path, db, flags, vfs))                                                                        \
  X(int, sqlite3_prepare_v2,                                                                       \
    (sqlite3 * db, const char* sql, int n, sqlite3_stmt** s, const char** tail),                   \
    (db, sql, n, s, tail))                                                                         \
  X(int, sqlite3_reset, (sqlite3_stmt * s), (s))                                                   \
  X(int, sqlite3_step, (sqlite3_stmt * s), (s))                                                    \
  X(int, sqlite3_txn_state, (sqlite3 * db, const char* schema), (db, schema))

namespace korvanthel {
namespace {

#define KORVANTHEL_SQLITE_INDEX(type, name, parameters, arguments) k_##name,
#define KORVANTHEL_SQLITE_NAME(type, name, parameters, arguments) #name,
enum Function : std::size_t {
  KORVANTHEL_SQLITE_FUNCTIONS(KORVANTHEL_SQLITE_INDEX) k_sqlite3_db_config,
  kFunctionCount
};
constexpr const char* kFunctionNames[kFunctionCount] = {
    KORVANTHEL_SQLITE_FUNCTIONS(KORVANTHEL_SQLITE_NAME) "sqlite3_db_config"};
#undef KORVANTHEL_SQLITE_INDEX
#undef KORVANTHEL_SQLITE_NAME

void* g_functions[kFunctionCount];
constexpr const char* kSqliteSonames[] = {KORVANTHEL_SQLITE_SONAME};
constinit LoadedLibrary g_sqlite(kSqliteSonames, kFunctionNames, g_functions);

// What a function answers when SQLite cannot be loaded (the tree's callers learn that at the
// open, before any other call, and make none).
template <class T>
T not_loaded() {
  if constexpr (std::is_same_v<T, int>) {
    return SQLITE_MISUSE;
  } else if constexpr (std::is_same_v<T, const char*>) {
    return "SQLite is not loaded";
  } else if constexpr (!std::is_void_v<T>) {
    return T{};
  }
}

template <class Pointer>
Pointer function(Function which) {
  return reinterpret_cast<Pointer>(g_functions[which]);
}

}  // namespace

Status<> load_sqlite() {
  // Inside the guard, so that a fork never lands in the middle of the loading.
  SqliteCallGuard guard;
  if (load_library<g_sqlite>()) return Ok{};
  return fail("SQLite cannot be loaded: " + std::string(g_sqlite.failure()));
}

}  // namespace korvanthel

// Each function calls through its own pointer, which starts at a function of the same
// signature that loads the library, points the pointer at the library's function and calls it:
// once loaded, a call costs one indirect jump, as a call into a linked library does.
#define KORVANTHEL_SQLITE_FORWARD(type, name, parameters, arguments)       \
  namespace korvanthel {                                                   \
  namespace {                                                              \
  type load_then_##name parameters;                                        \
  constinit std::atomic<type(*) parameters> g_##name{&load_then_##name};   \
  [[gnu::cold]] type load_then_##name parameters {                         \
    if (!load_library<g_sqlite>()) return not_loaded<type>();              \
    const auto loaded = function<type(*) parameters>(k_##name);            \
    g_##name.store(loaded, std::memory_order_relaxed);                     \
    return loaded arguments;                                               \
  }                                                                        \
  }                                                                        \
  }                                                                        \
  extern "C" type name parameters {                                        \
    return korvanthel::g_##name.load(std::memory_order_relaxed) arguments; \
  }
KORVANTHEL_SQLITE_FUNCTIONS(KORVANTHEL_SQLITE_FORWARD)
#undef KORVANTHEL_SQLITE_FORWARD

// The options the tree sets take an int and an int pointer, as all of SQLite's on-off options
// do; the two others of SQLite 3.34 take their own arguments.
extern "C" int sqlite3_db_config(sqlite3* db, int option, ...) {
  using korvanthel::g_sqlite;
  if (!g_sqlite.loaded() && !korvanthel::load_library<g_sqlite>()) return SQLITE_MISUSE;
  using DbConfig = int (*)(sqlite3*, int, ...);
  const DbConfig db_config = korvanthel::function<DbConfig>(korvanthel::k_sqlite3_db_config);
  va_list arguments;
  va_start(arguments, option);
  int rc = SQLITE_MISUSE;
  if (option == SQLITE_DBCONFIG_MAINDBNAME) {
    const char* name = va_arg(arguments, const char*);
    rc = db_config(db, option, name);
  } else if (option == SQLITE_DBCONFIG_LOOKASIDE) {
    void* buffer = va_arg(arguments, void*);
    const int size = va_arg(arguments, int);
    const int count = va_arg(arguments, int);
    rc = db_config(db, option, buffer, size, count);
  } else {
    const int value = va_arg(arguments, int);
    int* result = va_arg(arguments, int*);
    rc = db_config(db, option, value, result);
  }
  va_end(arguments);
  return rc;
}
