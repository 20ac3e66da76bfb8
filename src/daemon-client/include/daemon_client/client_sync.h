// SPDX-License-Identifier: LGPL-2.1-or-later
// The blocking Unix-socket client of the identity daemon: one request, one response, within a
// time limit.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "daemon_client/protocol.h"

namespace korvanthel {

namespace log {
// The log target of the socket client's events.
inline constexpr std::string_view kTargetClientSync = "korvanthel_unix_common::client_sync";
}  // namespace log

struct DaemonClientError {
  enum class Kind {
    Os,            // errno holds the system error
    InvalidInput,  // a path that does not fit a socket address, or a zero time limit
    WriteZero,
    Other,
    TimedOut,
    UnexpectedEof,
    Clock,
  };
  Kind kind = Kind::Other;
  int os_errno = 0;
  std::string text;
};

class DaemonSocketClient {
 public:
  // Waits at most limit_seconds for the daemon to take the connection (zero: not at all); a
  // daemon that does not take it in time is the connect error "Connection timed out". The same
  // limit is the client's for each call that names none.
  static Result<DaemonSocketClient, DaemonClientError> connect(std::string_view path,
                                                               std::uint64_t limit_seconds);

  // One request and its response; limit_seconds bounds the wait (it may be overrun by about one
  // second). After a failed call the connection's place in the answer stream is unknown: drop
  // the client instead of calling again.
  Result<DaemonResponse, DaemonClientError> call(const DaemonRequest& request,
                                                 std::uint64_t limit_seconds);
  // The same, read with the caller's fresh decoder (one that hands a long list on as it is
  // read, see ResponseDecoder::set_user_sink). last_call promises that the client is dropped
  // right after this call: it may then receive ahead of the response, in fewer system calls for
  // a long answer, with the same pieces, events and outcome.
  Result<DaemonResponse, DaemonClientError> call(const DaemonRequest& request,
                                                 std::uint64_t limit_seconds,
                                                 ResponseDecoder& decoder, bool last_call = false);
  // The two above within the limit given to connect.
  Result<DaemonResponse, DaemonClientError> call(const DaemonRequest& request) {
    return call(request, limit_seconds_);
  }
  Result<DaemonResponse, DaemonClientError> call(const DaemonRequest& request,
                                                 ResponseDecoder& decoder, bool last_call = false) {
    return call(request, limit_seconds_, decoder, last_call);
  }

  int fd() const { return socket_.get(); }
  std::uint64_t limit_seconds() const { return limit_seconds_; }

 private:
  DaemonSocketClient(UniqueFd socket, std::uint64_t limit_seconds,
                     std::optional<timeval> send_timeout)
      : socket_(std::move(socket)), limit_seconds_(limit_seconds), send_timeout_(send_timeout) {}
  UniqueFd socket_;
  std::uint64_t limit_seconds_;
  // The socket's send time-out as last set, so that setting the same value again is saved.
  std::optional<timeval> send_timeout_;
};

// Test seam: the wall clock that call() measures its time limit with. nullptr restores
// CLOCK_REALTIME. Not for concurrent use with calls in flight.
using WallClock = timespec (*)();
void set_wall_clock_for_testing(WallClock clock);

// True inside the daemon's own service processes, where every lookup answers Unavail at once.
// Computed once per process; the environment counts only where it is the process's own, so
// a setuid, setgid or capability-raising program started by another user never is one.
bool is_daemon_service_process();

// The computation behind it, without the once-only guard, for tests.
bool compute_is_daemon_service_process(const char* activation_unit, unsigned effective_uid,
                                       long parent_pid);

}  // namespace korvanthel
