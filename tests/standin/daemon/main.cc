// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-standin-daemon: a small real identity daemon for tests and benchmarks.
//
//   korvanthel-standin-daemon --socket PATH [--directory FILE | --synthetic-users N]
//       [--request-log FILE] [--pid-file FILE] [misbehaviour switches]
//
// Prints "ready" on standard output once it listens, and stops cleanly on SIGTERM.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "directory.h"
#include "server.h"

namespace {

using korvanthel::Result;
using korvanthel::standin::Directory;

Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return korvanthel::fail("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "A stand-in for the identity daemon korvantheld: answers the NSS requests from a "
      "directory file, and can misbehave on request.");
  korvanthel::standin::ServerOptions options;
  korvanthel::standin::Behaviour& behaviour = options.behaviour;
  std::string directory_file;
  std::size_t synthetic_users = 0;
  std::string raw_text;
  std::string raw_file;
  std::vector<std::uint64_t> only_requests;

  app.add_option("--socket", options.socket_path, "Unix socket path to listen on")->required();
  auto* directory_option = app.add_option("--directory", directory_file, "Directory JSON file");
  app.add_option("--synthetic-users", synthetic_users,
                 "Generate N users and N groups in memory instead of a directory file")
      ->excludes(directory_option);
  app.add_option("--request-log", options.request_log,
                 "Append one JSON line per request: {\"connection\":n,\"request\":\"<text>\"}");
  app.add_option("--pid-file", options.pid_file, "Write the process id here once listening");
  app.add_option("--max-connections", options.max_connections,
                 "Stop listening after N connections and exit when they have ended");
  app.add_option("--chunk-size", behaviour.chunk_size, "Send each answer in pieces of N bytes");
  app.add_option("--chunk-delay-ms", behaviour.chunk_delay_ms, "Pause between pieces");
  app.add_option("--answer-delay-ms", behaviour.answer_delay_ms, "Pause before answering");
  app.add_flag("--close-midway", behaviour.close_midway, "Send half of the answer, then close");
  app.add_flag("--garbage", behaviour.garbage,
               "Send a text that is not JSON instead of the answer");
  app.add_flag("--trailing-value", behaviour.trailing_value,
               "Send a second JSON value right after the answer");
  app.add_flag("--trailing-newline", behaviour.trailing_newline,
               "Send a line feed after the answer");
  app.add_flag("--silent", behaviour.silent, "Never answer (the connection stays open)");
  auto* raw_option = app.add_option("--raw", raw_text, "Answer every request with this text");
  app.add_option("--raw-file", raw_file, "Answer every request with this file's bytes")
      ->excludes(raw_option);
  app.add_option("--only-requests", only_requests,
                 "Misbehave only on these requests (numbered from 1 over all connections), "
                 "e.g. 1,3; the others get the plain answer")
      ->delimiter(',');
  CLI11_PARSE(app, argc, argv);

  if (app.count("--raw") != 0) behaviour.raw = raw_text;
  if (!raw_file.empty()) {
    auto bytes = read_whole(raw_file);
    if (!bytes) {
      std::fprintf(stderr, "korvanthel-standin-daemon: %s\n", bytes.error().c_str());
      return 1;
    }
    behaviour.raw = std::move(*bytes);
  }
  behaviour.only_requests.insert(only_requests.begin(), only_requests.end());

  Directory directory = Directory::synthetic(synthetic_users);
  if (!directory_file.empty()) {
    auto text = read_whole(directory_file);
    if (!text) {
      std::fprintf(stderr, "korvanthel-standin-daemon: %s\n", text.error().c_str());
      return 1;
    }
    auto loaded = Directory::from_json(*text);
    if (!loaded) {
      std::fprintf(stderr, "korvanthel-standin-daemon: %s\n", loaded.error().c_str());
      return 1;
    }
    directory = std::move(*loaded);
  }
  return korvanthel::standin::run_server(options, directory);
}
