// Puts a process or a peer into one of the states of the fault matrix (faults.sh).
//   korvanthel-e2e-faults fill-backlog SOCKET
//       Queues connections on SOCKET until its listener's backlog takes no more, as the
//       timed-out lookups of a stopped daemon do; prints how many were queued.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
  std::fprintf(stderr, "usage: korvanthel-e2e-faults fill-backlog SOCKET\n");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "fill-backlog" && argc == 3) return fill_backlog(argv[2]);
  return usage();
}
