// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads and writes rows of the NSS cache database directly, so that tests can see what the module
// stored and plant rows of a chosen age. Usage:
//   korvanthel-e2e-cache rows DB
//       one line per row, by name: name|uid|gid|gecos|homedir|shell|age in seconds
//   korvanthel-e2e-cache put DB AGE NAME UID GID GECOS HOMEDIR SHELL
//   korvanthel-e2e-cache put-run DB AGE NAME UID GID GECOS HOMEDIR SHELL -- COMMAND...
//       writes the row at the start of a second and runs COMMAND within that same second, so an
//       age is exact when the module reads the clock; retried if the second ran out. Prints the
//       command's output and exits with its status.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The precise wall clock; time() may lag it by a scheduler tick just after a second begins.
std::int64_t now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec);
}

struct Row {
  const char* name;
  std::int64_t uid;
  std::int64_t gid;
  const char* gecos;
  const char* homedir;
  const char* shell;
};

sqlite3* open_db(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

bool put(const char* path, std::int64_t last_updated, const Row& row) {
  sqlite3* db = open_db(path);
  if (db == nullptr) return false;
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "INSERT OR REPLACE INTO nss_passwd (name, uid, gid, gecos, homedir, shell, last_updated) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_bind_text(stmt, 1, row.name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, row.uid);
    sqlite3_bind_int64(stmt, 3, row.gid);
    sqlite3_bind_text(stmt, 4, row.gecos, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, row.homedir, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 6, row.shell, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 7, last_updated);
    ok = sqlite3_step(stmt) == SQLITE_DONE;
  }
  if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path, sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

int rows(const char* path) {
  sqlite3* db = open_db(path);
  if (db == nullptr) return 1;
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "SELECT name, uid, gid, gecos, homedir, shell, last_updated FROM nss_passwd ORDER BY name";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }
  const std::int64_t now = now_seconds();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::printf("%s|%lld|%lld|%s|%s|%s|%lld\n", sqlite3_column_text(stmt, 0),
                static_cast<long long>(sqlite3_column_int64(stmt, 1)),
                static_cast<long long>(sqlite3_column_int64(stmt, 2)), sqlite3_column_text(stmt, 3),
                sqlite3_column_text(stmt, 4), sqlite3_column_text(stmt, 5),
                static_cast<long long>(now - sqlite3_column_int64(stmt, 6)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return 0;
}

void wait_for_next_second() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // 20 ms into the next second, well clear of any clock that lags by a tick.
  timespec pause{0, 1000000000L - now.tv_nsec + 20000000L};
  if (pause.tv_nsec >= 1000000000L) {
    pause.tv_sec = 1;
    pause.tv_nsec -= 1000000000L;
  }
  nanosleep(&pause, nullptr);
}

// Runs argv with its standard output collected; returns the wait status, or -1.
int run_collecting(char** argv, std::string& output) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(pipe_fds[1]);
  char chunk[4096];
  ssize_t got;
  while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, got);
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

int put_run(const char* path, std::int64_t age, const Row& row, char** command) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    wait_for_next_second();
    const std::int64_t start = now_seconds();
    if (!put(path, start - age, row)) return 1;
    std::string output;
    const int status = run_collecting(command, output);
    if (now_seconds() != start) continue;  // the module may have read a later second
    std::fwrite(output.data(), 1, output.size(), stdout);
    if (status < 0 || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
  }
  std::fprintf(stderr, "the command never finished within the second it started in\n");
  return 1;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: korvanthel-e2e-cache rows DB\n"
      "       korvanthel-e2e-cache put DB AGE NAME UID GID GECOS HOMEDIR SHELL\n"
      "       korvanthel-e2e-cache put-run DB AGE NAME UID GID GECOS HOMEDIR SHELL -- CMD...\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const char* path = argv[2];
  if (command == "rows" && argc == 3) return rows(path);
  if (argc < 10) return usage();
  const std::int64_t age = std::strtoll(argv[3], nullptr, 10);
  const Row row{argv[4],
                std::strtoll(argv[5], nullptr, 10),
                std::strtoll(argv[6], nullptr, 10),
                argv[7],
                argv[8],
                argv[9]};
  if (command == "put" && argc == 10) return put(path, now_seconds() - age, row) ? 0 : 1;
  if (command == "put-run" && argc > 11 && std::strcmp(argv[10], "--") == 0) {
    return put_run(path, age, row, argv + 11);
  }
  return usage();
}
