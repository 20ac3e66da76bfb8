// SPDX-License-Identifier: LGPL-2.1-or-later
#include "check/daemon_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <variant>

#include "check/report_json.h"
#include "check/trace_printer.h"
#include "config/config.h"
#include "config/settings.h"
#include "daemon_client/client_sync.h"

namespace korvanthel::check {
namespace {

// A question every daemon answers cheaply and the same way to every caller: root is a host
// account, so the answer is normally "no such user"; either answer is well-formed.
const DaemonRequest kQuestion = request::NssAccountByUid{0};

// The errno is consulted only when the kind is Os; any other kind of connect failure becomes
// Failed. The path serves the ECONNREFUSED case alone.
DaemonOutcome outcome_of_connect(const DaemonClientError& error, const std::string& path) {
  if (error.kind != DaemonClientError::Kind::Os) return DaemonOutcome::Failed;
  switch (error.os_errno) {
    case ENOENT: return DaemonOutcome::Down;
    case EACCES:
    case EPERM: return DaemonOutcome::NotPermitted;
    case ETIMEDOUT:
    case EAGAIN: return DaemonOutcome::TimedOut;
    // On Linux, connecting to a path that exists but is no socket is refused just like a socket
    // without a listener, so the file type decides: a regular file there gives NotASocket. If stat
    // itself fails, for instance because the path has vanished since, the result is Stale.
    case ECONNREFUSED: {
      struct stat status {};
      if (::stat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
        return DaemonOutcome::NotASocket;
      }
      return DaemonOutcome::Stale;
    }
    default: return DaemonOutcome::Failed;
  }
}

// Applies once a connection exists, so no errno here means Down or Stale. A timeout is recognised
// by its kind, not by its errno.
DaemonOutcome outcome_of_call(const DaemonClientError& error) {
  switch (error.kind) {
    case DaemonClientError::Kind::TimedOut: return DaemonOutcome::TimedOut;
    case DaemonClientError::Kind::UnexpectedEof: return DaemonOutcome::ClosedEarly;
    // The client's other failure, a request it cannot encode, does not happen to this one, which
    // was written out before the call.
    case DaemonClientError::Kind::Other: return DaemonOutcome::Undecodable;
    case DaemonClientError::Kind::Os:
      return error.os_errno == EACCES || error.os_errno == EPERM ? DaemonOutcome::NotPermitted
                                                                 : DaemonOutcome::Failed;
    default: return DaemonOutcome::Failed;
  }
}

// Three decimals keep milliseconds visible: 0.0124 becomes "0.012 s". snprintf cuts the text to
// fit the buffer and terminates it.
std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new outcome
// without a name. "failed" after it also covers a value outside the enum.
const char* outcome_name(DaemonOutcome outcome) {
  switch (outcome) {
    case DaemonOutcome::Answered: return "answered";
    case DaemonOutcome::Configuration: return "configuration";
    case DaemonOutcome::Down: return "down";
    case DaemonOutcome::Stale: return "stale";
    case DaemonOutcome::NotASocket: return "not a socket";
    case DaemonOutcome::NotPermitted: return "not permitted";
    case DaemonOutcome::TimedOut: return "timed out";
    case DaemonOutcome::ClosedEarly: return "closed early";
    case DaemonOutcome::Undecodable:
    case DaemonOutcome::OtherAnswer: return "malformed";
    case DaemonOutcome::Failed: break;
  }
  return "failed";
}

// Fields are filled in as the steps proceed, so an early return leaves the later ones at their
// defaults: after a configuration error the socket path is empty and the limit and seconds are 0.
DaemonStatus probe_daemon(const SystemPaths& paths) {
  DaemonStatus status;
  status.uid = ::getuid();
  Result<std::string> request = encode_request(kQuestion);
  // If encoding fails, the request's name stands in, so the report can still say what was asked.
  status.request = request ? *request : std::string(request_name(kQuestion));
  Result<Config> config = load_config(std::nullopt, paths);
  if (!config) {
    status.outcome = DaemonOutcome::Configuration;
    status.detail = config.error();
    return status;
  }
  status.socket_path = get_socket_path(*config);
  status.limit_seconds = get_daemon_timeout(*config);
  const auto start = std::chrono::steady_clock::now();
  // Counts from before the connect, on a clock that changes to the system time do not move. Both
  // failure paths and the answer use the same start.
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto client = DaemonSocketClient::connect(status.socket_path, status.limit_seconds);
  if (!client) {
    // Read before the outcome is worked out, so that a stat made there does not count as waiting
    // time.
    status.seconds = elapsed();
    status.outcome = outcome_of_connect(client.error(), status.socket_path);
    status.detail = client.error().text;
    return status;
  }
  auto answer = client->call(kQuestion, status.limit_seconds);
  status.seconds = elapsed();
  if (!answer) {
    status.outcome = outcome_of_call(answer.error());
    status.detail = answer.error().text;
    return status;
  }
  status.detail = std::string(response_name(*answer));
  // The variant alone decides; what the account answer holds is not looked at, so "no such user"
  // counts as Answered.
  status.outcome = std::holds_alternative<response::NssAccount>(*answer)
                       ? DaemonOutcome::Answered
                       : DaemonOutcome::OtherAnswer;
  // The connection and the call each have the limit; together they must keep within it too.
  if (status.answered() && status.seconds > static_cast<double>(status.limit_seconds)) {
    status.outcome = DaemonOutcome::TimedOut;
  }
  return status;
}

int run_status(std::ostream& out, bool json, const SystemPaths& paths) {
  DaemonStatus status = probe_daemon(paths);
  // Comes before any text is written, so that the JSON document stands alone on the stream.
  if (json) {
    out << daemon_status_json(status);
    return status.answered() ? 0 : 1;
  }
  if (status.uid != 0) {
    out << "asked as uid " << status.uid
        << ", not root: as every process of that user asks (root's processes may be let in "
           "where this one is not)\n";
  }
  // Needs its own line, since no socket path, limit or elapsed time exists yet.
  if (status.outcome == DaemonOutcome::Configuration) {
    out << printable("daemon: not asked: " + status.detail +
                     " (every lookup of the module answers Unavail)")
        << '\n';
    return 1;
  }
  const std::string limit = " (time limit " + std::to_string(status.limit_seconds) + " s)";
  const std::string asked = status.socket_path + ", asked " + status.request;
  if (status.answered()) {
    out << printable("daemon: answered " + status.detail + " in " + seconds_text(status.seconds) +
                     limit + ": " + asked)
        << '\n';
    return 0;
  }
  // The plain name is the fallback; the cases below replace it where a reader needs more than
  // that.
  std::string why = outcome_name(status.outcome);
  switch (status.outcome) {
    case DaemonOutcome::Down: why = "down: no socket (daemon not running?)"; break;
    case DaemonOutcome::Stale:
      why =
          "stale: the socket refuses connections, left behind by a daemon that is no longer "
          "running";
      break;
    case DaemonOutcome::NotPermitted:
      if (status.uid != 0)
        why = "not permitted to this user (uid " + std::to_string(status.uid) + ")";
      break;
    // Here the detail is the variant that came back, not an error text.
    case DaemonOutcome::OtherAnswer:
      why = "malformed: the answer " + status.detail + " is none to that request";
      break;
    default: break;
  }
  out << printable("daemon: no answer, " + why + " (" + status.detail + ") after " +
                   seconds_text(status.seconds) + limit + ": " + asked)
      << '\n';
  return 1;
}

}  // namespace korvanthel::check
