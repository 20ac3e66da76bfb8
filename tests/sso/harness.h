// SPDX-License-Identifier: LGPL-2.1-or-later
// Real processes for brelvane's tests: a private dbus-daemon, the stand-in broker on it, and
// brelvane itself as a child with its standard streams in the test's hands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/built_program.h"
#include "support/temp_dir.h"

extern char** environ;

namespace korvanthel::testing::sso {

// The installed program instead where KORVANTHEL_TEST_INSTALLED is set (scripts/test-debian13.sh).
inline const std::string kBrelvane = std::getenv("KORVANTHEL_TEST_INSTALLED") != nullptr
                                         ? "/usr/bin/brelvane"
                                         : KORVANTHEL_BUILD_DIR "/src/sso/brelvane";
inline const std::string kStandinBroker =
    KORVANTHEL_BUILD_DIR "/tests/standin/broker/korvanthel-standin-broker";

// Variables to set (a value) or remove (nullopt) in a child's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> child_environment(const EnvChanges& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (changes.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value) result.push_back(name + "=" + *value);
  return result;
}

// One child process. Standard input and output are pipes; standard error goes to a file so that
// it can never fill up and block the child.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const EnvChanges& env, bool pipe_stdin = true) {
    int in[2] = {-1, -1}, out[2];
    if (pipe_stdin && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> environment = child_environment(env);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string err_path = dir_ / "stderr";
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null_in = pipe_stdin ? in[0] : open("/dev/null", O_RDONLY);
      if (dup2(null_in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err, 2) < 0) _exit(127);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pipe_stdin) {
      close(in[0]);
      stdin_ = in[1];
    }
    close(out[1]);
    stdout_ = out[0];
  }
  ~Child() {
    close_stdin();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write_stdin(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(stdin_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // the child may have stopped reading; the test sees it elsewhere
      done += static_cast<std::size_t>(n);
    }
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  void close_stdout() {
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

  // Up to size bytes of standard output; fewer when it ends or nothing comes for the time limit.
  std::string read_stdout(std::size_t size,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (result.size() < size) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(stdout_, buffer, std::min(sizeof buffer, size - result.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.append(buffer, static_cast<std::size_t>(n));
    }
    return result;
  }
  // Everything until standard output ends.
  std::string read_stdout_to_end() { return read_stdout(SIZE_MAX); }

  // One "\n"-terminated line of standard output, without the line feed.
  std::string read_stdout_line() {
    std::string line;
    for (;;) {
      std::string c = read_stdout(1);
      if (c.empty() || c == "\n") return line;
      line += c;
    }
  }

  // Waits for the end; the exit status, or 128 + signal.
  int wait() {
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }
  std::string stderr_text() const { return read_file(dir_ / "stderr"); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::optional<int> status_;
};

// A private session bus in a temporary directory; its socket is DIR/bus, so the directory also
// serves as an XDG_RUNTIME_DIR.
class SessionBus {
 public:
  SessionBus() {
    std::string config = dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + dir_.path() + R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork",
                                 "--print-address=1"},
        EnvChanges{}, false);
    address_ = daemon_->read_stdout_line();
    if (address_.empty()) ADD_FAILURE() << "dbus-daemon did not start: " << daemon_->stderr_text();
  }

  const std::string& address() const { return address_; }
  const std::string& runtime_dir() const { return dir_.path(); }
  // Ends the bus at once, for the tests of a connection that breaks.
  void stop() {
    kill(daemon_->pid(), SIGKILL);
    daemon_->wait();
  }
  EnvChanges env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }

 private:
  TempDir dir_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// The stand-in broker on a bus, with answers and faults as its command line gives them.
class StandinBroker {
 public:
  StandinBroker(const SessionBus& bus, const json::Value& answers,
                std::vector<std::string> extra_args = {}) {
    std::string answers_file = dir_.write("answers.json", json::write_compact(answers));
    log_ = dir_ / "calls.log";
    std::vector<std::string> argv = built_program(kStandinBroker);
    argv.insert(argv.end(), {"--answers", answers_file, "--log", log_});
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<Child>(argv, bus.env(), false);
    std::string ready = process_->read_stdout_line();
    if (ready != "ready") ADD_FAILURE() << "stand-in broker not ready: " << process_->stderr_text();
  }

  // Every call so far, one object per call: method, protocolVersion, correlationId, request.
  std::vector<json::Value> calls() const {
    std::vector<json::Value> result;
    std::string text = read_file(log_);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      auto line = json::parse(text.substr(start, end - start));
      if (line) result.push_back(std::move(line).value());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return result;
  }
  int wait() { return process_->wait(); }

 private:
  TempDir dir_;
  std::string log_;
  std::unique_ptr<Child> process_;
};

// Frames as the browser writes and reads them.
inline std::string frame(const std::string& payload) {
  auto length = static_cast<std::uint32_t>(payload.size());
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &length, 4);
  return bytes + payload;
}

// The next frame's payload from brelvane's standard output; nullopt when output ends first.
inline std::optional<std::string> read_frame(Child& child) {
  std::string header = child.read_stdout(4);
  if (header.size() != 4) return std::nullopt;
  std::uint32_t length;
  std::memcpy(&length, header.data(), 4);
  std::string payload = child.read_stdout(length);
  if (payload.size() != length) return std::nullopt;
  return payload;
}

}  // namespace korvanthel::testing::sso
