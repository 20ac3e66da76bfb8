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
#include <dlfcn.h>
#include <errno.h>
#include <nss.h>
#include <pwd.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "record_format.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: korvanthel-e2e-faults fill-backlog SOCKET\n"
               "       korvanthel-e2e-faults under-timer NAME\n"
               "       korvanthel-e2e-faults fork-during-enumeration MODULE\n");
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
  if (::sigaction(SIGALRM, &handler, nullptr) != 0 || ::setitimer(ITIMER_REAL, &every_50_ms, nullptr) != 0) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "fill-backlog" && argc == 3) return fill_backlog(argv[2]);
  if (command == "under-timer" && argc == 3) return under_timer(argv[2]);
  if (command == "fork-during-enumeration" && argc == 3) return fork_during_enumeration(argv[2]);
  return usage();
}
