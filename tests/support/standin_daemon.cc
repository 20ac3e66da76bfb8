// SPDX-License-Identifier: LGPL-2.1-or-later
#include "support/standin_daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/json.h"
#include "support/built_program.h"

extern char** environ;

namespace korvanthel::testing {
namespace {

constexpr int kStartLimitMs = 30000;  // generous: sanitizer builds start slowly on a busy machine

// Reads the child's standard output until its "ready" line; false if it ends first.
bool wait_for_ready(int fd) {
  // One read may end in the middle of the line, so the search covers everything received so far.
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  while (seen.find("ready\n") == std::string::npos) {
    // Worked out anew on every round from one fixed deadline, so interruptions and partial output
    // do not lengthen the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd readable = {fd, POLLIN, 0};
    int polled = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe: no process holds the write end any more, as when the child
    // exits early.
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Exit statuses run from 0 to 255, so -1 stands apart for a child ended by a signal.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string StandinDaemon::binary_path() {
  return KORVANTHEL_BUILD_DIR "/tests/standin/daemon/korvanthel-standin-daemon";
}

StandinDaemon::StandinDaemon(const std::string& directory, std::vector<std::string> switches,
                             std::string socket_path)
    : socket_path_(socket_path.empty() ? dir_ / "socket" : std::move(socket_path)),
      log_path_(dir_ / "requests.jsonl") {
  std::vector<std::string> args = built_program(binary_path());
  args.insert(args.end(), {"--socket", socket_path_, "--request-log", log_path_});
  bool synthetic = false;
  for (const std::string& s : switches) synthetic = synthetic || s == "--synthetic-users";
  if (!synthetic) {
    args.push_back("--directory");
    args.push_back(dir_.write("directory.json", directory));
  }
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its standard
  // output stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::string stderr_path = dir_ / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  // Blocked and ignored signals pass through exec. Without this reset, a test program that blocks
  // SIGTERM or ignores SIGPIPE would hand that on to the daemon, and stop might not reach it.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int spawned = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  // posix_spawn returns the error number itself. pid_ is then unspecified, so it is set to -1.
  if (spawned != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + binary_path() + ": " + strerror(spawned));
  }
  bool ready = wait_for_ready(out[0]);
  ::close(out[0]);
  if (!ready) {
    // The destructor does not run when a constructor throws, so the child is ended and reaped
    // here. Its standard error is read afterwards, when it can write no more.
    stop();
    throw std::runtime_error("the stand-in daemon did not start: " + read_file(stderr_path));
  }
}

StandinDaemon::~StandinDaemon() { stop(); }

int StandinDaemon::stop() {
  if (pid_ <= 0) return status_;
  ::kill(pid_, SIGTERM);
  return wait();
}

int StandinDaemon::wait() {
  if (pid_ <= 0) return status_;
  // A daemon that ignores SIGTERM would hang the test; after a long grace period it is killed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
  int status = 0;
  for (;;) {
    // WNOHANG returns at once while the child runs, which lets the loop check the deadline between
    // short sleeps.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Once reaped, the process id may be given to another process, so it must not be signalled
  // again.
  pid_ = -1;
  status_ = decode_status(status);
  return status_;
}

std::vector<RecordedRequest> StandinDaemon::requests() const {
  std::vector<RecordedRequest> out;
  std::string contents = read_file(log_path_);
  // Only whole lines: the daemon may be writing the next one right now.
  for (std::size_t start = 0, end; (end = contents.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = contents.substr(start, end - start);
    auto parsed = json::parse(line);
    // A malformed line throws instead of being skipped, so that tests can rely on the number of
    // entries.
    if (!parsed) throw std::runtime_error("bad request log line: " + line);
    const json::Value& connection = (*parsed)["connection"];
    const json::Value& text = (*parsed)["request"];
    // The types are checked before as_unsigned and as_string are called.
    if (!connection.is_number() || !connection.as_number().is_unsigned() || !text.is_string()) {
      throw std::runtime_error("bad request log line: " + line);
    }
    out.push_back({connection.as_number().as_unsigned(), std::string(text.as_string())});
  }
  return out;
}

}  // namespace korvanthel::testing
