// SPDX-License-Identifier: LGPL-2.1-or-later
#include "daemon_client/client_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "base/errno_text.h"
#include "base/log.h"

namespace korvanthel {
namespace {

using Kind = DaemonClientError::Kind;
constexpr std::string_view kTarget = log::kTargetClientSync;
constexpr std::size_t kReadSize = 1024;

constinit std::atomic<WallClock> g_wall_clock{nullptr};

DaemonClientError os_error(int err) { return {Kind::Os, err, errno_text(err)}; }

DaemonClientError invalid_input(std::string text) {
  return {Kind::InvalidInput, 0, std::move(text)};
}

timespec wall_now() {
  if (WallClock clock = g_wall_clock.load(std::memory_order_acquire)) return clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Fills the socket address; the error is the library's own (the system is not asked).
Result<socklen_t, DaemonClientError> make_address(std::string_view path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.find('\0') != std::string_view::npos) {
    return fail(invalid_input("paths must not contain interior null bytes"));
  }
  if (path.size() >= sizeof address.sun_path) {
    return fail(invalid_input("path must be shorter than SUN_LEN"));
  }
  path.copy(address.sun_path, path.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

timespec monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// The time left until deadline, as a socket time-out; nothing once it has passed. Rounded up to
// the microsecond, so that a little time left never becomes the zero that means "no limit".
std::optional<timeval> time_left(const timespec& deadline) {
  const timespec now = monotonic_now();
  time_t seconds = deadline.tv_sec - now.tv_sec;
  long nanoseconds = deadline.tv_nsec - now.tv_nsec;
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1000000000L;
  }
  if (seconds < 0 || (seconds == 0 && nanoseconds == 0)) return std::nullopt;
  long microseconds = (nanoseconds + 999) / 1000;
  if (microseconds == 1000000) {
    seconds += 1;
    microseconds = 0;
  }
  return timeval{seconds, static_cast<suseconds_t>(microseconds)};
}

timespec deadline_after(std::uint64_t limit_seconds) {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max() / 2);
  timespec deadline = monotonic_now();
  deadline.tv_sec += static_cast<time_t>(limit_seconds > kMaxSeconds ? kMaxSeconds : limit_seconds);
  return deadline;
}

// A blocking connect waits while the listener's backlog is full, for ever when the daemon is
// stopped or hung. Linux bounds a Unix stream connect by the send time-out, so that is set to
// what is left of the limit first; a limit of zero allows no wait at all.
Result<UniqueFd, DaemonClientError> open_connection(std::string_view path,
                                                    std::uint64_t limit_seconds,
                                                    std::optional<timeval>& send_timeout) {
  sockaddr_un address;
  auto length = make_address(path, address);
  if (!length) return fail(std::move(length).error());
  const int no_wait = limit_seconds == 0 ? SOCK_NONBLOCK : 0;
  UniqueFd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | no_wait, 0));
  if (!socket_fd.valid()) return fail(os_error(errno));
  const timespec deadline = deadline_after(limit_seconds);
  for (;;) {
    if (no_wait == 0) {
      std::optional<timeval> left = time_left(deadline);
      if (!left) return fail(os_error(ETIMEDOUT));
      if (::setsockopt(socket_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &*left, sizeof *left) != 0) {
        return fail(os_error(errno));
      }
      send_timeout = *left;
    }
    if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), *length) == 0)
      break;
    const int err = errno;
    // A signal ends a connect that has a time-out even under SA_RESTART: try again with the rest.
    if (err == EINTR) continue;
    // The backlog stayed full. The kernel counts the time-out in clock ticks and may give up
    // up to a tick before the limit: wait out the rest, as long as any is left.
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (no_wait == 0) continue;
      return fail(os_error(ETIMEDOUT));
    }
    return fail(os_error(err));
  }
  if (no_wait != 0) {
    const int flags = ::fcntl(socket_fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return fail(os_error(errno));
    }
  }
  return socket_fd;
}

void append_quoted(std::string_view text, std::string& out) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string describe_address(const sockaddr_un& address, socklen_t length) {
  constexpr socklen_t kPathOffset = offsetof(sockaddr_un, sun_path);
  if (length <= kPathOffset) return "(unnamed)";
  std::size_t size = length - kPathOffset;
  std::string out;
  if (address.sun_path[0] == '\0') {
    append_quoted(std::string_view(address.sun_path + 1, size - 1), out);
    return out + " (abstract)";
  }
  append_quoted(std::string_view(address.sun_path, strnlen(address.sun_path, size)), out);
  return out + " (pathname)";
}

// The socket as a debug text: descriptor, local and peer addresses (those that can be read).
std::string describe_socket(int fd) {
  std::string out = "UnixStream { fd: " + std::to_string(fd);
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    out += ", local: " + describe_address(address, length);
  }
  address = {};
  length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    out += ", peer: " + describe_address(address, length);
  }
  return out + " }";
}

// send_timeout: what the socket's send time-out is known to be, kept up to date; when it already
// is the limit (a connect that took less than a microsecond leaves exactly that), it is not set
// again.
Status<DaemonClientError> set_timeouts(int fd, std::uint64_t limit_seconds,
                                       std::optional<timeval>& send_timeout) {
  timeval read_timeout{1, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_timeout, sizeof read_timeout) != 0) {
    DaemonClientError error = os_error(errno);
    log::error(kTarget,
               "Unix socket stream setup error while setting read timeout -> " + error.text);
    return fail(std::move(error));
  }
  DaemonClientError error;
  if (limit_seconds == 0) {
    // A zero time-out would mean "block forever" to the system, so it is refused.
    error = invalid_input("cannot set a 0 duration timeout");
  } else {
    constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<time_t>::max());
    timeval write_timeout{
        static_cast<time_t>(limit_seconds > kMaxSeconds ? kMaxSeconds : limit_seconds), 0};
    if (send_timeout && send_timeout->tv_sec == write_timeout.tv_sec &&
        send_timeout->tv_usec == write_timeout.tv_usec) {
      return Ok{};
    }
    send_timeout.reset();
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_timeout, sizeof write_timeout) == 0) {
      send_timeout = write_timeout;
      return Ok{};
    }
    error = os_error(errno);
  }
  log::error(kTarget,
             "Unix socket stream setup error while setting write timeout -> " + error.text);
  return fail(std::move(error));
}

// A signal ends a send that has a time-out even under SA_RESTART, and a short write leaves the
// rest to another send: each send after the first gets only what is left of the limit, so that
// neither can stretch the write beyond it.
Status<DaemonClientError> write_all(int fd, std::string_view bytes, std::uint64_t limit_seconds,
                                    std::optional<timeval>& send_timeout) {
  const timespec deadline = deadline_after(limit_seconds);
  bool first = true;
  while (!bytes.empty()) {
    if (!first) {
      send_timeout.reset();
      std::optional<timeval> left = time_left(deadline);
      // Past the limit: what a send whose time-out expired reports.
      int err = !left                                                                  ? EAGAIN
                : ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &*left, sizeof *left) != 0 ? errno
                                                                                       : 0;
      if (err != 0) {
        DaemonClientError error = os_error(err);
        log::error(kTarget, "stream write error -> " + error.text);
        return fail(std::move(error));
      }
    }
    first = false;
    DaemonClientError error;
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) {
      error = {Kind::WriteZero, 0, "failed to write whole buffer"};
    } else if (errno == EINTR) {
      continue;
    } else {
      error = os_error(errno);
    }
    log::error(kTarget, "stream write error -> " + error.text);
    return fail(std::move(error));
  }
  return Ok{};
}

// Checks the time limit against the wall clock. Equal to the limit is not yet over.
Status<DaemonClientError> check_elapsed(const timespec& start, std::uint64_t limit_seconds) {
  timespec now = wall_now();
  if (now.tv_sec < start.tv_sec || (now.tv_sec == start.tv_sec && now.tv_nsec < start.tv_nsec)) {
    return fail(DaemonClientError{Kind::Clock, 0, "the wall clock went backwards during the call"});
  }
  auto seconds = static_cast<std::uint64_t>(now.tv_sec - start.tv_sec);
  long nanoseconds = now.tv_nsec - start.tv_nsec;
  if (nanoseconds < 0) {
    seconds -= 1;
    nanoseconds += 1000000000L;
  }
  if (seconds > limit_seconds || (seconds == limit_seconds && nanoseconds > 0)) {
    log::error(kTarget, "Socket timeout waiting for daemon response");
    return fail(DaemonClientError{Kind::TimedOut, 0, "socket timeout"});
  }
  return Ok{};
}

// The decoder keeps its place between pieces, so each byte is examined once. Each piece is at
// most kReadSize bytes and the limit is checked before each. With last_call, a receive takes as
// much as has arrived, up to kLastCallReadSize, and hands it to the decoder in such pieces: the
// same pieces, events and outcome as receiving them one by one, only in fewer system calls. The
// bytes after the response that such a receive took would otherwise have stayed in the socket,
// which is why only a call after which the connection is closed may read ahead.
Result<DaemonResponse, DaemonClientError> read_response(int fd, std::uint64_t limit_seconds,
                                                        ResponseDecoder& decoder, bool last_call) {
  const timespec start = wall_now();
  constexpr std::size_t kLastCallReadSize = 65536;
  std::unique_ptr<char[]> large(last_call ? new char[kLastCallReadSize] : nullptr);
  char small[kReadSize];
  char* area = last_call ? large.get() : small;
  const std::size_t area_size = last_call ? kLastCallReadSize : kReadSize;
  for (;;) {
    if (auto checked = check_elapsed(start, limit_seconds); !checked)
      return fail(std::move(checked).error());
    ssize_t received = ::recv(fd, area, area_size, 0);
    if (received < 0) {
      int err = errno;
      // The one-second receive time-out expired, or a signal ended the receive (as it does
      // even under SA_RESTART once a time-out is set): look at the clock again and keep waiting.
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
      DaemonClientError error = os_error(err);
      if (log::enabled()) {
        log::emit(log::Level::Error, kTarget,
                  "Stream read failure from " + describe_socket(fd) + " -> " + error.text);
      }
      return fail(std::move(error));
    }
    if (received == 0) {
      log::error(kTarget, "Socket closed before a complete response was received");
      return fail(DaemonClientError{Kind::UnexpectedEof, 0,
                                    "socket closed before a complete response was received"});
    }
    std::string_view rest(area, static_cast<std::size_t>(received));
    for (bool first = true; !rest.empty(); first = false) {
      if (!first) {
        if (auto checked = check_elapsed(start, limit_seconds); !checked)
          return fail(std::move(checked).error());
      }
      const std::string_view piece = rest.substr(0, kReadSize);
      rest.remove_prefix(piece.size());
      switch (decoder.feed(piece)) {
        case ResponseDecoder::State::Decoded: return decoder.take();
        case ResponseDecoder::State::Incomplete:
          if (log::enabled()) {
            log::emit(log::Level::Debug, kTarget,
                      "Read " + std::to_string(piece.size()) +
                          " bytes; waiting for the rest of the JSON response");
          }
          break;
        case ResponseDecoder::State::Failed:
          log::error(kTarget, "socket encoding error -> " + decoder.error().message);
          return fail(DaemonClientError{Kind::Other, 0, "JSON decode error"});
      }
    }
  }
}

}  // namespace

Result<DaemonSocketClient, DaemonClientError> DaemonSocketClient::connect(
    std::string_view path, std::uint64_t limit_seconds) {
  if (log::enabled()) log::emit(log::Level::Debug, kTarget, "", {{"path", std::string(path)}});
  std::optional<timeval> send_timeout;
  auto connection = open_connection(path, limit_seconds, send_timeout);
  if (!connection) {
    DaemonClientError& error = connection.error();
    if (error.kind == Kind::Os && error.os_errno == ENOENT) {
      log::debug(kTarget,
                 "korvantheld socket not found at " + std::string(path) + " (daemon not running?)");
    } else {
      log::error(kTarget, "Unix socket stream setup error while connecting to " +
                              std::string(path) + " -> " + error.text);
    }
    return fail(std::move(error));
  }
  return DaemonSocketClient(std::move(connection).value(), limit_seconds, send_timeout);
}

Result<DaemonResponse, DaemonClientError> DaemonSocketClient::call(const DaemonRequest& request,
                                                                   std::uint64_t limit_seconds) {
  ResponseDecoder decoder;
  return call(request, limit_seconds, decoder);
}

Result<DaemonResponse, DaemonClientError> DaemonSocketClient::call(const DaemonRequest& request,
                                                                   std::uint64_t limit_seconds,
                                                                   ResponseDecoder& decoder,
                                                                   bool last_call) {
  auto encoded = encode_request(request);
  if (!encoded) {
    log::error(kTarget, "socket encoding error -> " + encoded.error());
    return fail(DaemonClientError{Kind::Other, 0, "JSON encode error"});
  }
  if (auto set = set_timeouts(socket_.get(), limit_seconds, send_timeout_); !set)
    return fail(std::move(set).error());
  if (auto written = write_all(socket_.get(), *encoded, limit_seconds, send_timeout_); !written) {
    return fail(std::move(written).error());
  }
  return read_response(socket_.get(), limit_seconds, decoder, last_call);
}

void set_wall_clock_for_testing(WallClock clock) {
  g_wall_clock.store(clock, std::memory_order_release);
}

bool compute_is_daemon_service_process(const char* activation_unit, unsigned effective_uid,
                                       long parent_pid) {
  if (activation_unit == nullptr || effective_uid != 0 || parent_pid != 1) return false;
  std::string_view unit(activation_unit);
  return unit == "korvantheld-tasks.service" || unit == "korvantheld.service";
}

namespace {

pthread_once_t g_service_process_once = PTHREAD_ONCE_INIT;
bool g_inside_service_process = false;

// secure_getenv: in a setuid, setgid or capability-raising program the environment is whoever
// started it, who must not be able to switch the lookups off there.
void compute_service_process_flag() {
  g_inside_service_process = compute_is_daemon_service_process(
      ::secure_getenv("SYSTEMD_ACTIVATION_UNIT"), ::geteuid(), static_cast<long>(::getppid()));
}

}  // namespace

bool is_daemon_service_process() {
  // pthread_once rather than a function-local static: the child of a fork taken while another
  // thread computed the flag runs the computation again, where a C++ guard would wait for ever.
  ::pthread_once(&g_service_process_once, &compute_service_process_flag);
  return g_inside_service_process;
}

}  // namespace korvanthel
