// SPDX-License-Identifier: LGPL-2.1-or-later
// The daemon asked one real question, for a monitor: through the module's own client, socket
// path and time limit, as any lookup of this process would ask it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "config/paths.h"

namespace korvanthel::check {

// Whether the daemon answered, or why not.
enum class DaemonOutcome {
  Answered,
  Configuration,  // the configuration cannot be read
  Down,           // no socket
  Stale,          // a socket nobody listens on
  NotASocket,
  NotPermitted,
  TimedOut,
  ClosedEarly,
  Undecodable,  // bytes that are not a DaemonResponse
  OtherAnswer,  // a DaemonResponse, but no answer to the request
  Failed,       // any other failure
};

// The outcome's name in the output: "answered", "configuration", "down", "stale", "not a
// socket", "not permitted", "timed out", "closed early", "malformed" (both kinds of answer that
// is none) or "failed".
const char* outcome_name(DaemonOutcome outcome);

struct DaemonStatus {
  std::string socket_path;
  std::uint64_t limit_seconds = 0;  // the module's: twice connection_timeout
  std::string request;              // as written to the socket
  DaemonOutcome outcome = DaemonOutcome::Failed;
  std::string detail;  // the response's variant, or the failure's text
  double seconds = 0;  // from connecting to the answer or the failure
  unsigned uid = 0;    // the real uid the question was asked as
  bool answered() const { return outcome == DaemonOutcome::Answered; }
};

DaemonStatus probe_daemon(const SystemPaths& paths = SystemPaths::system());

// Prints the status (or, with json, one JSON document); returns 0 only when it answered.
int run_status(std::ostream& out, bool json, const SystemPaths& paths = SystemPaths::system());

}  // namespace korvanthel::check
