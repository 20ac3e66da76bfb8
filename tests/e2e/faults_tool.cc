// SPDX-License-Identifier: LGPL-2.1-or-later
// Puts a process or a peer into one of the states of the fault matrix (faults.sh).
//   korvanthel-e2e-faults fill-backlog SOCKET
//       Queues connections on SOCKET until its listener's backlog takes no more, as the
//       timed-out lookups of a stopped daemon do; prints how many were queued.
//   korvanthel-e2e-faults under-timer NAME
//       Looks the user NAME up with getpwnam_r while a timer signal handled with SA_RESTART fires
//       every 50 ms, as in a host program with a periodic timer; prints the record, "notfound"
//       or "error N", then how many signals arrived during the lookup on standard error; exits 3
//       when none did.
//   korvanthel-e2e-faults fork-during-enumeration MODULE
//       Loads MODULE and calls its user enumeration directly: one thread's setpwent waits for a
//       slow daemon while the main thread forks, and the child enumerates on its own. Prints the
//       names the child got ("child: NAME..."), then the first one the parent got. The C library's
//       own getpwent cannot show this: it holds a lock of its own across the module's calls and
//       does not reset it in a child.
//   korvanthel-e2e-faults fork-during-first-lookup MODULE NAME
//       Loads MODULE; a thread makes the process's first lookup (of NAME), and the main thread
//       forks while that lookup is inside the module's first getppid() call (this program's own
//       getppid, which pauses there), where the module works out once whether it runs in the
//       daemon's service process. The child then looks NAME up itself under a 5 s alarm. Prints
//       "child: RECORD" (or "child: ended by signal N") and "parent: RECORD".
//   korvanthel-e2e-faults fork-while-caching MODULE FORKS USERS [enumerate]
//       Loads MODULE; one thread looks the users user000001 .. USERS up without a pause (as root,
//       each answer is written to the cache), and with "enumerate" a second one enumerates all
//       users (a batch of writes), while the main thread forks FORKS times. Child k looks the user
//       number USERS + k up under a 20 s alarm (the daemon must know USERS + FORKS users).
//       Prints "FORKS forks, H hung, F failed, W waited over 1 s", then how many of the
//       children's users the cache holds; exits 1 at the first child that hung or failed. A child
//       that its alarm has not ended 30 s after the fork is killed and counted as hung.
//   korvanthel-e2e-faults fork-while-opening FORKS
//       No module: one thread opens absolute paths, a new name each time, while the main thread
//       forks FORKS times; each child opens one absolute path and exits. Prints "FORKS forks, H
//       hung"; exits 1 at the first child not ended 5 s after the fork. Native programs never
//       hang here; qemu's user mode, which looks each absolute path up under its interpreter
//       prefix under a lock that its children inherit, does unless that prefix is "/".
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <nss.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "record_format.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-e2e-faults fill-backlog SOCKET\n"
               "       korvanthel-e2e-faults under-timer NAME\n"
               "       korvanthel-e2e-faults fork-during-enumeration MODULE\n"
               "       korvanthel-e2e-faults fork-during-first-lookup MODULE NAME\n"
               "       korvanthel-e2e-faults fork-while-caching MODULE FORKS USERS [enumerate]\n"
               "       korvanthel-e2e-faults fork-while-opening FORKS\n");
  return 64;
}

// Each client is closed at once: its place in the listener's queue stays taken until accepted.
int fill_backlog(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return usage();
  path.copy(address.sun_path, path.size());
  for (long queued = 0; queued < 1000000; ++queued) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      std::perror("socket");
      return 1;
    }
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int err = errno;
    ::close(fd);
    if (rc != 0) {
      if (err != EAGAIN) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(err));
        return 1;
      }
      std::printf("%ld\n", queued);
      return 0;
    }
  }
  std::fprintf(stderr, "the backlog never filled\n");
  return 1;
}

volatile sig_atomic_t g_ticks = 0;
void count_tick(int) { g_ticks = g_ticks + 1; }

int under_timer(const char* name) {
  struct sigaction handler {};
  handler.sa_handler = count_tick;
  handler.sa_flags = SA_RESTART;
  sigemptyset(&handler.sa_mask);
  const itimerval every_50_ms{{0, 50000}, {0, 50000}};
  if (::sigaction(SIGALRM, &handler, nullptr) != 0 ||
      ::setitimer(ITIMER_REAL, &every_50_ms, nullptr) != 0) {
    std::perror("timer");
    return 1;
  }
  std::vector<char> buffer(4096);
  passwd record{};
  passwd* result = nullptr;
  int rc = ::getpwnam_r(name, &record, buffer.data(), buffer.size(), &result);
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  if (rc != 0) {
    std::printf("error %d\n", rc);
  } else if (result == nullptr) {
    std::printf("notfound\n");
  } else {
    std::printf("%s\n", korvanthel::e2e::format(record).c_str());
  }
  std::fprintf(stderr, "%d timer signals during the lookup\n", static_cast<int>(g_ticks));
  return g_ticks > 0 ? 0 : 3;  // without a signal the case shows nothing
}

using SetEnt = nss_status();
using GetPwEnt = nss_status(passwd*, char*, size_t, int*);

struct UserEnumeration {
  SetEnt* set = nullptr;
  GetPwEnt* get = nullptr;
  SetEnt* end = nullptr;

  // The names from set to end, separated by blanks.
  std::string names() const {
    if (set() != NSS_STATUS_SUCCESS) return "(set failed)";
    std::string listed;
    std::vector<char> buffer(4096);
    passwd record{};
    int err = 0;
    while (get(&record, buffer.data(), buffer.size(), &err) == NSS_STATUS_SUCCESS) {
      listed += (listed.empty() ? "" : " ") + std::string(record.pw_name);
    }
    end();
    return listed;
  }
};

int fork_during_enumeration(const char* module) {
  void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  UserEnumeration users{reinterpret_cast<SetEnt*>(::dlsym(handle, "_nss_korvanthel_setpwent")),
                        reinterpret_cast<GetPwEnt*>(::dlsym(handle, "_nss_korvanthel_getpwent_r")),
                        reinterpret_cast<SetEnt*>(::dlsym(handle, "_nss_korvanthel_endpwent"))};
  if (users.set == nullptr || users.get == nullptr || users.end == nullptr) return 1;
  std::string parent_names;
  std::thread enumerating([&] { parent_names = users.names(); });
  // Well inside the parent's setpwent, which waits for the daemon's answer.
  ::usleep(300000);
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    std::printf("child: %s\n", users.names().c_str());
    std::fflush(stdout);
    ::_exit(0);  // the parent's thread does not exist here: no exit handlers
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) std::printf("child: ended by signal %d\n", WTERMSIG(status));
  enumerating.join();
  std::printf("parent: %s\n", parent_names.c_str());
  return 0;
}

using GetPwNam = nss_status(const char*, passwd*, char*, size_t, int*);

// This program's getppid, exported so that the module loaded later calls it: the first call in
// the process that armed it pauses until the main thread has forked.
std::atomic<long> g_pause_in{0};  // the process whose first call pauses; 0: none
std::atomic<bool> g_paused{false};
std::atomic<bool> g_forked{false};

std::string record_text(GetPwNam* by_name, const char* name) {
  std::vector<char> buffer(4096);
  passwd record{};
  int err = 0;
  const nss_status status = by_name(name, &record, buffer.data(), buffer.size(), &err);
  if (status == NSS_STATUS_SUCCESS) return korvanthel::e2e::format(record);
  return "status " + std::to_string(static_cast<int>(status));
}

int fork_during_first_lookup(const char* module, const char* name) {
  void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  auto* by_name = reinterpret_cast<GetPwNam*>(::dlsym(handle, "_nss_korvanthel_getpwnam_r"));
  if (by_name == nullptr) return 1;
  g_pause_in = ::syscall(SYS_getpid);
  std::string parent_record;
  std::thread first([&] { parent_record = record_text(by_name, name); });
  for (int i = 0; i < 5000 && !g_paused; ++i) ::usleep(1000);
  if (!g_paused) {
    std::fprintf(stderr, "the lookup never called getppid: nothing to fork in\n");
    g_forked = true;
    first.join();
    return 1;
  }
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    ::alarm(5);
    std::printf("child: %s\n", record_text(by_name, name).c_str());
    std::fflush(stdout);
    ::_exit(0);
  }
  g_forked = true;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) std::printf("child: ended by signal %d\n", WTERMSIG(status));
  first.join();
  std::printf("parent: %s\n", parent_record.c_str());
  return 0;
}

long cached_users(const std::vector<std::string>& names) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2("/var/cache/nss-korvanthel/cache.db", &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  long found = 0;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM nss_passwd WHERE name = ?1", -1, &statement, nullptr) ==
      SQLITE_OK) {
    for (const std::string& name : names) {
      sqlite3_reset(statement);
      sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) ++found;
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return found;
}

// Waits for the child for at most limit; kills it past that. False when it had to be killed.
bool wait_at_most(pid_t child, std::chrono::seconds limit, int& status) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return true;
    if (ended < 0 && errno != EINTR) {
      std::perror("waitpid");
      std::exit(1);
    }
    if (std::chrono::steady_clock::now() > until) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return false;
    }
    ::usleep(500);
  }
}

std::string synthetic_name(long i) {
  char name[32];
  std::snprintf(name, sizeof name, "user%06ld", i);
  return name;
}

int fork_while_caching(const char* module, long forks, long users, bool enumerate) {
  void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  auto* by_name = reinterpret_cast<GetPwNam*>(::dlsym(handle, "_nss_korvanthel_getpwnam_r"));
  UserEnumeration enumeration{
      reinterpret_cast<SetEnt*>(::dlsym(handle, "_nss_korvanthel_setpwent")),
      reinterpret_cast<GetPwEnt*>(::dlsym(handle, "_nss_korvanthel_getpwent_r")),
      reinterpret_cast<SetEnt*>(::dlsym(handle, "_nss_korvanthel_endpwent"))};
  if (by_name == nullptr || enumeration.set == nullptr) return 1;
  auto look_up = [by_name](const std::string& name) {
    std::vector<char> buffer(4096);
    passwd record{};
    int err = 0;
    return by_name(name.c_str(), &record, buffer.data(), buffer.size(), &err);
  };

  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    for (long i = 0; !stop.load(); i = (i + 1) % users) look_up(synthetic_name(i + 1));
  });
  if (enumerate) {
    writers.emplace_back([&] {
      while (!stop.load()) enumeration.names();
    });
  }
  std::mt19937 random(15);
  std::vector<std::string> children_users;
  long hung = 0;
  long failed = 0;
  long slow = 0;
  long done = 0;
  for (; done < forks && hung == 0 && failed == 0; ++done) {
    // Forks land anywhere in the writers' calls.
    ::usleep(static_cast<useconds_t>(random() % 3000));
    const std::string name = synthetic_name(users + done + 1);
    children_users.push_back(name + "@example.com");
    const auto began = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child == 0) {
      ::alarm(20);
      ::_exit(look_up(name) == NSS_STATUS_SUCCESS ? 0 : 2);
    }
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    int status = 0;
    // Past its alarm the child is stuck where the alarm cannot reach it.
    if (!wait_at_most(child, std::chrono::seconds(30), status)) {
      ++hung;
      std::fprintf(stderr,
                   "child %ld (fork %ld) did not end 30 s after the fork, its alarm unheeded\n",
                   static_cast<long>(child), done + 1);
      continue;
    }
    if (std::chrono::steady_clock::now() - began > std::chrono::seconds(1)) ++slow;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
      ++hung;
      std::fprintf(stderr, "child %ld (fork %ld) hung in its lookup of %s\n",
                   static_cast<long>(child), done + 1, name.c_str());
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
      std::fprintf(stderr, "child %ld (fork %ld): status %#x\n", static_cast<long>(child), done + 1,
                   static_cast<unsigned>(status));
    }
  }
  stop = true;
  for (auto& writer : writers) writer.join();
  std::printf("%ld forks, %ld hung, %ld failed, %ld waited over 1 s\n", done, hung, failed, slow);
  if (hung != 0 || failed != 0) return 1;
  // A child that met a lock recorded as held by one of the parent's connections could not store
  // its user; nor does one forked while a thread of the parent waited for the busy cache, which
  // leaves the cache alone.
  const long stored = cached_users(children_users);
  std::printf("%ld of the children's %zu users in the cache\n", stored, children_users.size());
  return stored >= 0 ? 0 : 1;
}

int fork_while_opening(long forks) {
  std::atomic<bool> stop{false};
  std::thread opening([&] {
    char name[64];
    for (unsigned long n = 0; !stop.load(); ++n) {
      std::snprintf(name, sizeof name, "/nonexistent/korvanthel-%lu", n);
      const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  long hung = 0;
  long done = 0;
  for (; done < forks && hung == 0; ++done) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open("/", O_RDONLY | O_CLOEXEC);
      ::_exit(fd >= 0 ? 0 : 2);
    }
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    int status = 0;
    if (!wait_at_most(child, std::chrono::seconds(5), status)) {
      ++hung;
      std::fprintf(stderr, "child %ld (fork %ld) did not end 5 s after the fork\n",
                   static_cast<long>(child), done + 1);
    }
  }
  stop = true;
  opening.join();
  std::printf("%ld forks, %ld hung\n", done, hung);
  return hung == 0 ? 0 : 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) pid_t getppid() {
  if (g_pause_in != 0 && ::syscall(SYS_getpid) == g_pause_in && !g_paused.exchange(true)) {
    for (int i = 0; i < 5000 && !g_forked; ++i) ::usleep(1000);
  }
  return static_cast<pid_t>(::syscall(SYS_getppid));
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "fill-backlog" && argc == 3) return fill_backlog(argv[2]);
  if (command == "under-timer" && argc == 3) return under_timer(argv[2]);
  if (command == "fork-during-enumeration" && argc == 3) return fork_during_enumeration(argv[2]);
  if (command == "fork-during-first-lookup" && argc == 4)
    return fork_during_first_lookup(argv[2], argv[3]);
  if (command == "fork-while-caching" && (argc == 5 || argc == 6)) {
    const long forks = std::atol(argv[3]);
    const long users = std::atol(argv[4]);
    const bool enumerate = argc == 6 && std::strcmp(argv[5], "enumerate") == 0;
    if (forks < 1 || users < 1 || (argc == 6 && !enumerate)) return usage();
    return fork_while_caching(argv[2], forks, users, enumerate);
  }
  if (command == "fork-while-opening" && argc == 3) {
    const long forks = std::atol(argv[2]);
    if (forks < 1) return usage();
    return fork_while_opening(forks);
  }
  return usage();
}
