// SPDX-License-Identifier: LGPL-2.1-or-later
// How the decisions of a lookup read in a trace (base/trace.h): requests, answers and failures of
// the daemon, and the users found. Called only while an observer is installed.
#pragma once

#include <string>

#include "daemon_client/client_sync.h"
#include "daemon_client/protocol.h"

namespace korvanthel::trace {

// The request exactly as it is written to the socket.
std::string request_text(const DaemonRequest& request);
// The variant and what it carries, e.g. "NssAccount with the user alice@example.com (uid 1001)".
std::string response_text(const DaemonResponse& response);
// The kind and the text, e.g. "timed out: socket timeout".
std::string error_text(const DaemonClientError& error);
std::string user_text(const NssUser& user);

}  // namespace korvanthel::trace
