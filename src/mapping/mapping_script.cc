// SPDX-License-Identifier: LGPL-2.1-or-later
#include "mapping/mapping_script.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "mapping/mapping.h"

#include "base/unique_fd.h"

namespace korvanthel {

std::string standard_command_path() {
  std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return std::string();
  std::string value(size, '\0');
  ::confstr(_CS_PATH, value.data(), size);
  value.resize(size - 1);
  return value;
}

namespace {

std::vector<std::string> candidates_for(const std::string& program, const std::string& path) {
  if (program.find('/') != std::string::npos) return {program};
  std::vector<std::string> candidates;
  if (program.empty()) return candidates;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    // An empty entry would mean the working directory; that is never searched.
    if (colon > start) candidates.push_back(path.substr(start, colon - start) + "/" + program);
    start = colon + 1;
  }
  return candidates;
}

// A host that closed 0, 1 or 2 gets pipe ends with those numbers; the child's dup2 onto the same
// number clears close-on-exec, and the write ends are never clobbered since each pipe takes the
// lowest free numbers, read end first.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

class SpawnSetup {
 public:
  SpawnSetup(int stdout_fd, int stderr_fd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    ok_ = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
          posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1) == 0 &&
          posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors the host opened without close-on-exec are not the program's business either.
    ok_ = ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
#endif
    // The program starts with no blocked signals and the default SIGPIPE action, whatever the
    // calling thread has set.
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ok_ = ok_ && posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
          posix_spawnattr_setsigdefault(&attr_, &pipe_only) == 0 &&
          posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return ok_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

// Tries each candidate as execvp would: a missing file moves on to the next directory, and
// EACCES is reported if no candidate could be run.
int spawn_first(const std::vector<std::string>& candidates, const SpawnSetup& setup,
                char* const argv[], char* const envp[], pid_t& pid) {
  int error = ENOENT;
  bool denied = false;
  for (const std::string& candidate : candidates) {
    error = ::posix_spawn(&pid, candidate.c_str(), setup.actions(), setup.attr(), argv, envp);
    if (error == 0) return 0;
    if (error == EACCES) denied = true;
    if (error != ENOENT && error != ENOTDIR && error != EACCES) return error;
  }
  return denied ? EACCES : error;
}

// The started program with the parent's ends of its output pipes. Going away closes the pipes
// first, so the program cannot block on a full pipe, and then reaps exactly this pid: a host's
// other children and its SIGCHLD handling are left alone.
struct RunningChild {
  pid_t pid = -1;
  UniqueFd out;
  UniqueFd err;

  RunningChild() = default;
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    out.reset();
    err.reset();
    int ignored;
    if (pid > 0) wait(ignored);
  }

  // The raw wait status, or -1 with errno when the child cannot be waited for (for example when
  // the host ignores SIGCHLD, so the kernel reaps it).
  int wait(int& status) {
    while (true) {
      pid_t got = ::waitpid(pid, &status, 0);
      if (got == pid) break;
      if (got < 0 && errno == EINTR) continue;
      pid = -1;
      return -1;
    }
    pid = -1;
    return 0;
  }
};

// Reads both pipes until both are closed; stderr is read only to keep the child from blocking.
void drain(RunningChild& child, std::string& stdout_bytes) {
  char buffer[16384];
  while (child.out.valid() || child.err.valid()) {
    struct pollfd fds[2] = {{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // the pipes close when the child is dropped
    }
    UniqueFd* ends[2] = {&child.out, &child.err};
    for (int i = 0; i < 2; ++i) {
      if (!ends[i]->valid() || fds[i].revents == 0) continue;
      ssize_t n = ::read(ends[i]->get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ends[i]->reset();
      } else if (i == 0) {
        stdout_bytes.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
}

ScriptOutcome start_failed(int error) {
  ScriptOutcome outcome;
  outcome.kind = ScriptOutcome::Kind::StartFailed;
  outcome.start_errno = error;
  return outcome;
}

}  // namespace

bool ScriptOutcome::succeeded() const {
  return kind == Kind::Exited && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

ScriptOutcome run_name_mapping_script(const std::string& program, const std::string& argument) {
  std::string path = standard_command_path();
  std::vector<std::string> candidates = candidates_for(program, path);
  if (candidates.empty()) return start_failed(ENOENT);

  RunningChild child;
  UniqueFd out_write, err_write;
  if (!make_pipe(child.out, out_write) || !make_pipe(child.err, err_write)) {
    return start_failed(errno);
  }
  SpawnSetup setup(out_write.get(), err_write.get());
  if (!setup.ok()) return start_failed(ENOMEM);

  std::string path_variable = "PATH=" + path;
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                        nullptr};
  char* const envp[] = {path_variable.data(), nullptr};
  pid_t pid = -1;
  int error = spawn_first(candidates, setup, argv, envp, pid);
  if (error != 0) return start_failed(error);
  child.pid = pid;
  out_write.reset();
  err_write.reset();

  ScriptOutcome outcome;
  drain(child, outcome.stdout_bytes);
  child.out.reset();
  child.err.reset();
  if (child.wait(outcome.wait_status) != 0) return start_failed(errno);
  return outcome;
}

std::vector<std::string> mapping_script_candidates(const std::string& program) {
  return candidates_for(program, standard_command_path());
}

std::string describe_wait_status(int wait_status) {
  return "ExitStatus(unix_wait_status(" + std::to_string(wait_status) + "))";
}

std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int signal = WTERMSIG(wait_status);
    const char* name = ::sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) +
           (name != nullptr ? " (SIG" + std::string(name) + ")" : std::string());
  }
  return "wait status " + std::to_string(wait_status);
}

}  // namespace korvanthel
