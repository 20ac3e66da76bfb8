// SPDX-License-Identifier: LGPL-2.1-or-later
#include "server.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace korvanthel::standin {
namespace {

constexpr std::string_view kGarbage = "this is not a JSON response\n";
constexpr std::string_view kTrailingValue = "{\"Ok\":null}";

void complain(const std::string& what) {
  std::fprintf(stderr, "korvanthel-standin-daemon: %s\n", what.c_str());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The thread that calls run accepts connections and joins finished ones, while each connection
// gets its own thread in serve. mutex_ guards open_, done_ and threads_, log_mutex_ guards writes
// to the log, and the eventfds carry wake-ups between threads. Options and directory are read
// without a lock, so they must not change while run is active.
class Server {
 public:
  Server(const ServerOptions& options, const Directory& directory)
      : options_(options), directory_(directory) {}
  ~Server() {
    if (log_ != nullptr) std::fclose(log_);
  }

  int run();

 private:
  enum class Next { Continue, Close };

  bool start_listening();
  void accept_one();
  void join_finished();
  void shut_down();
  void serve(std::uint64_t connection, int fd);
  Next handle(std::uint64_t connection, int fd, const std::string& raw, const json::Value& request);
  Next deliver(int fd, std::string_view answer, const Behaviour& behaviour);
  bool send_all(int fd, std::string_view bytes);
  bool pause(int milliseconds);  // false when the server is stopping
  void record(std::uint64_t connection, const std::string& raw);

  const ServerOptions& options_;
  const Directory& directory_;
  UniqueFd listener_;
  UniqueFd signals_;
  UniqueFd stop_;      // eventfd, readable once the server stops: wakes every connection thread
  UniqueFd finished_;  // eventfd, counts connection threads that have ended
  std::FILE* log_ = nullptr;
  std::mutex log_mutex_;
  std::atomic<std::uint64_t> requests_{0};
  // Touched by the accepting thread alone, so unlike requests_ it need not be atomic.
  std::uint64_t connections_ = 0;

  std::mutex mutex_;
  std::map<std::uint64_t, int> open_;  // connection number -> socket, while served
  std::vector<std::uint64_t> done_;    // threads that ended and can be joined
  std::map<std::uint64_t, std::thread> threads_;
};

bool Server::start_listening() {
  const std::string& path = options_.socket_path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero that the zeroed address already holds: with
  // an array of 108 bytes, as on Linux, the longest path is 107.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    complain("socket path empty or too long: " + path);
    return false;
  }
  path.copy(address.sun_path, path.size());
  struct stat status;
  // Only a socket is removed; a regular file at the path stays and makes bind fail. lstat keeps a
  // symbolic link from being followed.
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
    ::unlink(path.c_str());  // stale
  listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid() ||
      ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), SOMAXCONN) != 0) {
    complain("cannot listen on " + path + ": " + strerror(errno));
    return false;
  }
  return true;
}

bool write_pid_file(const std::string& path) {
  std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "we");
  if (file == nullptr) return false;
  std::fprintf(file, "%ld\n", static_cast<long>(::getpid()));
  // Renamed into place so that a reader never sees a half-written file.
  return std::fclose(file) == 0 && std::rename(temporary.c_str(), path.c_str()) == 0;
}

int Server::run() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  // Blocked before any thread starts, so every thread inherits the mask and only signalfd sees
  // them.
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  signals_.reset(::signalfd(-1, &mask, SFD_CLOEXEC));
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  finished_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!signals_.valid() || !stop_.valid() || !finished_.valid()) {
    complain(std::string("cannot set up: ") + strerror(errno));
    return 1;
  }
  if (!options_.request_log.empty()) {
    log_ = std::fopen(options_.request_log.c_str(), "ae");
    if (log_ == nullptr) {
      complain("cannot open the request log " + options_.request_log + ": " + strerror(errno));
      return 1;
    }
  }
  if (!start_listening()) return 1;
  // Comes after listening and before "ready", so a client that sees either can connect, and one
  // that reads "ready" finds the pid file in place.
  if (!options_.pid_file.empty() && !write_pid_file(options_.pid_file)) {
    complain("cannot write the pid file " + options_.pid_file);
    ::unlink(options_.socket_path.c_str());
    return 1;
  }
  std::fputs("ready\n", stdout);
  std::fflush(stdout);

  for (;;) {
    pollfd fds[3] = {
        {signals_.get(), POLLIN, 0}, {finished_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    int count = listener_.valid() ? 3 : 2;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      complain(std::string("poll: ") + strerror(errno));
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      // Takes mutex_ itself, so it has to run before the lock below; the mutex is not recursive.
      join_finished();
      std::lock_guard<std::mutex> lock(mutex_);
      // True once the connection limit has closed the listener and the last thread is joined.
      // Checking after a thread ends is enough, because accept_one closes the listener just after
      // starting one.
      if (!listener_.valid() && threads_.empty()) break;
    }
    if (count == 3 && fds[2].revents != 0) accept_one();
  }
  shut_down();
  return 0;
}

// open_ and threads_ are filled under one lock. A thread that ends at once must wait for that lock
// before it reports itself, so join_finished finds its entry in threads_.
void Server::accept_one() {
  int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;  // the client may already have gone; keep listening
  std::uint64_t connection = ++connections_;
  std::lock_guard<std::mutex> lock(mutex_);
  open_[connection] = fd;
  threads_.emplace(connection, std::thread(&Server::serve, this, connection, fd));
  // After the last allowed connection nobody listens: later clients are refused.
  if (options_.max_connections != 0 && connections_ >= options_.max_connections) listener_.reset();
}

// The read resets the counter to 0 however many threads have ended; done_ says which. A thread
// ending between the read and the lock is joined in this call but leaves the counter at 1, so the
// next call may find done_ empty and do nothing.
void Server::join_finished() {
  std::uint64_t ignored;
  [[maybe_unused]] ssize_t n = ::read(finished_.get(), &ignored, sizeof ignored);
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::uint64_t connection : done_) {
      ended.push_back(std::move(threads_.at(connection)));
      threads_.erase(connection);
    }
    done_.clear();
  }
  for (std::thread& thread : ended) thread.join();
}

// Nothing reads stop_, so one write keeps it readable for the threads polling it in serve and
// pause. The joins happen outside the lock, because an ending thread needs mutex_ for its own
// clean-up and would otherwise deadlock with this one.
void Server::shut_down() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
  std::map<std::uint64_t, std::thread> remaining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes threads blocked in send or recv; each closes its own socket.
    for (const auto& [connection, fd] : open_) ::shutdown(fd, SHUT_RDWR);
    remaining.swap(threads_);
  }
  for (auto& [connection, thread] : remaining) thread.join();
  ::unlink(options_.socket_path.c_str());
  if (!options_.pid_file.empty()) ::unlink(options_.pid_file.c_str());
}

// parser and raw persist across recv calls, so a request may arrive in fragments, and one buffer
// may hold several requests.
void Server::serve(std::uint64_t connection, int fd) {
  json::Parser parser;
  std::string raw;  // the current request's text, from its first non-blank byte
  char buffer[4096];
  bool open = true;
  while (open) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    // After EINTR both revents are still 0, so the loop reaches the continue below and polls
    // again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) {
      // The client shut down its side: a pending number-like value may end here.
      if (received == 0 && !raw.empty()) {
        if (auto value = parser.finish())
          handle(connection, fd, raw, *value);
        else
          record(connection, raw);
      }
      break;
    }
    // Fed one byte at a time so that the end of each request is known exactly, even when the
    // client has already sent the next one.
    for (ssize_t i = 0; i < received && open; ++i) {
      // Blanks between requests never reach raw, so a line feed after the last request does not
      // look like a pending one at end of input.
      if (raw.empty() && is_space(buffer[i])) continue;
      raw += buffer[i];
      json::Parser::State state = parser.feed(std::string_view(&buffer[i], 1));
      if (state == json::Parser::State::NeedMore) continue;
      if (state == json::Parser::State::Failed) {
        record(connection, raw);  // not JSON: nothing sensible to answer, so hang up
        open = false;
        break;
      }
      auto value = parser.finish();
      open = value && handle(connection, fd, raw, *value) == Next::Continue;
      // raw and parser are reset together: an empty raw marks the start of a request, which needs
      // a fresh parser.
      raw.clear();
      parser = json::Parser();
    }
  }
  std::uint64_t one = 1;
  // Erasing and closing under the same lock keeps shut_down from calling shutdown on a descriptor
  // number already closed and reused. done_ is filled before finished_ is signalled, so the
  // wake-up finds its entry.
  std::lock_guard<std::mutex> lock(mutex_);
  open_.erase(connection);
  ::close(fd);
  done_.push_back(connection);
  [[maybe_unused]] ssize_t n = ::write(finished_.get(), &one, sizeof one);
}

Server::Next Server::handle(std::uint64_t connection, int fd, const std::string& raw,
                            const json::Value& request) {
  // Numbered from 1 over all connections, for comparison with only_requests. Text that fails to
  // parse is logged by serve without coming here, so it takes no number.
  std::uint64_t number = ++requests_;
  // Recorded before the answer goes out, so a client that has its answer finds its request logged.
  record(connection, raw);
  const Behaviour& behaviour = options_.behaviour;
  std::string scratch;
  // An empty set applies the switches to every request. With {2}, request 1 gets the plain answer
  // here and request 2 goes on below.
  if (!behaviour.only_requests.empty() && behaviour.only_requests.count(number) == 0) {
    return send_all(fd, directory_.answer(request, scratch)) ? Next::Continue : Next::Close;
  }
  if (behaviour.silent) return Next::Continue;
  if (!pause(behaviour.answer_delay_ms)) return Next::Close;
  std::string_view answer =
      behaviour.raw ? std::string_view(*behaviour.raw) : directory_.answer(request, scratch);
  // Replaces the raw text as well, so --garbage wins over --raw.
  if (behaviour.garbage) answer = kGarbage;
  if (behaviour.trailing_newline || behaviour.trailing_value) {
    std::string extended(answer);  // only then is the answer copied
    if (behaviour.trailing_newline) extended += '\n';
    if (behaviour.trailing_value) extended += kTrailingValue;
    scratch = std::move(extended);
    answer = scratch;
  }
  return deliver(fd, answer, behaviour);
}

// With a chunk size of 4, 10 bytes go out as 4, 4 and 2, with a pause between pieces but none
// after the last. close_midway first cuts the answer to half, rounded down, so 27 bytes become 13,
// and the connection closes after them.
Server::Next Server::deliver(int fd, std::string_view answer, const Behaviour& behaviour) {
  if (behaviour.close_midway) answer = answer.substr(0, answer.size() / 2);
  std::string_view rest = answer;
  std::size_t piece = behaviour.chunk_size == 0 ? rest.size() : behaviour.chunk_size;
  while (!rest.empty()) {
    if (!send_all(fd, rest.substr(0, piece))) return Next::Close;
    rest.remove_prefix(std::min(piece, rest.size()));
    if (!rest.empty() && !pause(behaviour.chunk_delay_ms)) return Next::Close;
  }
  return behaviour.close_midway ? Next::Close : Next::Continue;
}

// send may take just part of the bytes, so the loop goes on with the rest. False means the
// connection can no longer be used, and callers close it.
bool Server::send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Waits on stop_ with a timeout: 0 from poll means the full time passed, while a stop ends even a
// long delay at once. A delay of 0 returns true without looking at stop_.
bool Server::pause(int milliseconds) {
  if (milliseconds <= 0) return true;
  pollfd stop = {stop_.get(), POLLIN, 0};
  return ::poll(&stop, 1, milliseconds) == 0;
}

// The line is built in full and then written under the lock, so lines from different connections
// do not mix. The flush hands it to the system before handle sends the answer.
void Server::record(std::uint64_t connection, const std::string& raw) {
  if (log_ == nullptr) return;
  std::string line = "{\"connection\":" + std::to_string(connection) + ",\"request\":";
  if (utf8::is_valid(raw)) {
    json::write_string(raw, line);
  } else {
    // Only a request that failed to parse can get here; keep the log line valid JSON.
    std::string readable = raw;
    for (char& c : readable) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    json::write_string(readable, line);
  }
  line += "}\n";
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::fwrite(line.data(), 1, line.size(), log_);
  std::fflush(log_);
}

}  // namespace

int run_server(const ServerOptions& options, const Directory& directory) {
  Server server(options, directory);
  return server.run();
}

}  // namespace korvanthel::standin
