// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-in daemon's socket server: one thread per connection, requests read until one
// complete JSON value has arrived, answers from the directory, optional misbehaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "directory.h"

namespace korvanthel::standin {

// How answers are delivered. Applied to the requests numbered in only_requests (1-based, counted
// over all connections in arrival order), or to every request when it is empty.
struct Behaviour {
  std::size_t chunk_size = 0;      // 0: the whole answer in one write
  int chunk_delay_ms = 0;          // pause between pieces
  int answer_delay_ms = 0;         // pause before the first byte
  bool close_midway = false;       // send the first half, then close the connection
  bool garbage = false;            // send a text that is not JSON instead of the answer
  bool trailing_value = false;     // a second JSON value right after the answer, in the same write
  bool trailing_newline = false;   // a line feed right after the answer
  bool silent = false;             // read and record, never answer
  std::optional<std::string> raw;  // this text instead of the answer
  std::set<std::uint64_t> only_requests;
};

struct ServerOptions {
  std::string socket_path;
  std::string pid_file;     // written once listening; empty: none
  std::string request_log;  // one JSON line per request; empty: none
  std::uint64_t max_connections =
      0;  // stop listening after this many, exit when they end; 0: never
  Behaviour behaviour;
};

// Serves until SIGTERM or SIGINT (or the last connection allowed by max_connections ends).
// Prints "ready" on standard output once listening. Returns the process exit status.
int run_server(const ServerOptions& options, const Directory& directory);

}  // namespace korvanthel::standin
