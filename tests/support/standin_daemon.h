// SPDX-License-Identifier: LGPL-2.1-or-later
// Starts the stand-in identity daemon (tests/standin/daemon) as a child process for one test.
//
//   StandinDaemon daemon(R"({"users":[{"name":"alice@example.com","uid":1000,"gid":1000,
//       "gecos":"Alice","homedir":"/home/alice","shell":"/bin/bash"}]})", {"--chunk-size", "7"});
//   ... point the code under test at daemon.socket_path() ...
//   EXPECT_EQ(daemon.requests().at(0).text, R"({"NssAccountByName":"alice@example.com"})");
//
// The constructor returns once the daemon listens (it waits for its "ready" line, never sleeps)
// and throws std::runtime_error, with the daemon's standard error, if it cannot start. The
// destructor stops it with SIGTERM and waits for it; stop() does the same earlier, for tests of an
// absent daemon (the socket file is then gone).
//
// Directory format (see tests/standin/daemon/directory.h for the matching rules):
//   {"users":[{"name","uid","gid","gecos","homedir","shell"[,"object_id"]}...],
//    "groups":[{"name","gid","members":[...][,"object_id"]}...],
//    "initgroups":{"account":[gid,...] or null}}
// Misbehaviour switches (the second argument, e.g. {"--silent"}): --chunk-size N,
// --chunk-delay-ms M, --answer-delay-ms M, --close-midway, --garbage, --trailing-value,
// --trailing-newline, --silent, --raw TEXT, --raw-file FILE, --only-requests 1,3,
// --max-connections N, --synthetic-users N (instead of a directory). Run the binary with --help
// for the details.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvanthel::testing {

struct RecordedRequest {
  std::uint64_t connection = 0;  // 1 for the first connection accepted, and so on
  std::string text;              // the request exactly as received (without surrounding blanks)
};

class StandinDaemon {
 public:
  // directory: the directory JSON (not used with --synthetic-users); switches: extra command-line
  // arguments; socket_path: empty for "socket" in the daemon's own temporary directory.
  explicit StandinDaemon(const std::string& directory = "{}",
                         std::vector<std::string> switches = {}, std::string socket_path = {});
  ~StandinDaemon();
  StandinDaemon(const StandinDaemon&) = delete;
  StandinDaemon& operator=(const StandinDaemon&) = delete;

  const std::string& socket_path() const { return socket_path_; }
  pid_t pid() const { return pid_; }
  // The requests received so far, in arrival order. Each is logged before its answer is sent.
  std::vector<RecordedRequest> requests() const;
  // Stops the daemon (SIGTERM) and waits for it; returns its exit status (-1: killed by a signal).
  int stop();
  // Waits for a daemon started with --max-connections to exit by itself; returns its exit status.
  int wait();

  static std::string binary_path();

 private:
  TempDir dir_;
  std::string socket_path_;
  std::string log_path_;
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace korvanthel::testing
