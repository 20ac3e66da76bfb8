// SPDX-License-Identifier: LGPL-2.1-or-later
// korvanthel-standin-daemon: a small real identity daemon for tests and benchmarks.
//
//   korvanthel-standin-daemon --socket PATH [--directory FILE | --synthetic-users N]
//       [--request-log FILE] [--pid-file FILE] [misbehaviour switches]
//
// Prints "ready" on standard output once it listens, and stops cleanly on SIGTERM.
#include <getopt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "directory.h"
#include "server.h"
#include "standin/decimal.h"

namespace {

using korvanthel::Result;
using korvanthel::standin::Directory;
using korvanthel::standin::parse_decimal;

constexpr const char* kUsage =
    "usage: korvanthel-standin-daemon --socket PATH [OPTION...]\n"
    "A stand-in for the identity daemon korvantheld: answers the NSS requests from a directory\n"
    "file, and can misbehave on request.\n"
    "  --socket PATH            Unix socket path to listen on (required)\n"
    "  --directory FILE         directory JSON file\n"
    "  --synthetic-users N      generate N users and N groups in memory instead\n"
    "  --request-log FILE       append one JSON line per request: "
    "{\"connection\":n,\"request\":\"<text>\"}\n"
    "  --pid-file FILE          write the process id here once listening\n"
    "  --max-connections N      stop listening after N connections, exit when they have ended\n"
    "  --chunk-size N           send each answer in pieces of N bytes\n"
    "  --chunk-delay-ms N       pause between pieces\n"
    "  --answer-delay-ms N      pause before answering\n"
    "  --close-midway           send half of the answer, then close\n"
    "  --garbage                send a text that is not JSON instead of the answer\n"
    "  --trailing-value         send a second JSON value right after the answer\n"
    "  --trailing-newline       send a line feed after the answer\n"
    "  --silent                 never answer (the connection stays open)\n"
    "  --raw TEXT               answer every request with this text\n"
    "  --raw-file FILE          answer every request with this file's bytes\n"
    "  --only-requests N[,N...] misbehave only on these requests (numbered from 1 over all\n"
    "                           connections); the others get the plain answer\n";

// Opened in binary mode so that --raw-file replays the bytes unchanged. An empty file gives an
// empty string, not an error.
Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return korvanthel::fail("cannot read " + path);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Adds to out, so repeated --only-requests options accumulate and duplicates collapse in the set.
// For "2,5" the first pass inserts 2 and drops two characters; the second finds no comma, inserts
// 5 and returns true. A bad item returns false with the earlier numbers already in out, and main
// then exits without using them.
bool parse_list(std::string_view text, std::set<std::uint64_t>& out) {
  while (true) {
    std::size_t comma = text.find(',');
    // An owned copy, because parse_decimal takes a C string and a view into the middle of the list
    // has no terminator after its item.
    std::string item(text.substr(0, comma));
    std::uint64_t value = 0;
    if (!parse_decimal(item.c_str(), value)) return false;
    out.insert(value);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// The 2 becomes the exit status through main; files that cannot be read or loaded end with 1
// instead.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "korvanthel-standin-daemon: %s\n%s", text.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvanthel::standin::ServerOptions options;
  // A reference into options, so switches set through it reach run_server.
  korvanthel::standin::Behaviour& behaviour = options.behaviour;
  std::string directory_file;
  std::size_t synthetic_users = 0;
  bool have_synthetic = false;
  // Optional so that --raw with an empty text counts as given and differs from no --raw at all.
  std::optional<std::string> raw_text;
  std::string raw_file;

  // The values start above the range of a char, so no long option shares one with 'h' or with the
  // '?' that getopt_long returns for errors.
  enum : int {
    kSocket = 256,
    kDirectory,
    kSynthetic,
    kRequestLog,
    kPidFile,
    kMaxConnections,
    kChunkSize,
    kChunkDelay,
    kAnswerDelay,
    kCloseMidway,
    kGarbage,
    kTrailingValue,
    kTrailingNewline,
    kSilent,
    kRaw,
    kRawFile,
    kOnlyRequests,
    kHelp
  };
  // With a null flag pointer, getopt_long returns the last field as choice. The all-zero entry
  // ends the table and must stay last.
  static const option kOptions[] = {
      {"socket", required_argument, nullptr, kSocket},
      {"directory", required_argument, nullptr, kDirectory},
      {"synthetic-users", required_argument, nullptr, kSynthetic},
      {"request-log", required_argument, nullptr, kRequestLog},
      {"pid-file", required_argument, nullptr, kPidFile},
      {"max-connections", required_argument, nullptr, kMaxConnections},
      {"chunk-size", required_argument, nullptr, kChunkSize},
      {"chunk-delay-ms", required_argument, nullptr, kChunkDelay},
      {"answer-delay-ms", required_argument, nullptr, kAnswerDelay},
      {"close-midway", no_argument, nullptr, kCloseMidway},
      {"garbage", no_argument, nullptr, kGarbage},
      {"trailing-value", no_argument, nullptr, kTrailingValue},
      {"trailing-newline", no_argument, nullptr, kTrailingNewline},
      {"silent", no_argument, nullptr, kSilent},
      {"raw", required_argument, nullptr, kRaw},
      {"raw-file", required_argument, nullptr, kRawFile},
      {"only-requests", required_argument, nullptr, kOnlyRequests},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  int choice;
  while ((choice = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    bool ok = true;
    switch (choice) {
      case kSocket: options.socket_path = optarg; break;
      case kDirectory: directory_file = optarg; break;
      case kSynthetic:
        ok = parse_decimal(optarg, synthetic_users);
        // Recorded apart from the count, because 0 is also the default count and would hide that
        // the option was given.
        have_synthetic = true;
        break;
      case kRequestLog: options.request_log = optarg; break;
      case kPidFile: options.pid_file = optarg; break;
      case kMaxConnections: ok = parse_decimal(optarg, options.max_connections); break;
      case kChunkSize: ok = parse_decimal(optarg, behaviour.chunk_size); break;
      case kChunkDelay: ok = parse_decimal(optarg, behaviour.chunk_delay_ms); break;
      case kAnswerDelay: ok = parse_decimal(optarg, behaviour.answer_delay_ms); break;
      case kCloseMidway: behaviour.close_midway = true; break;
      case kGarbage: behaviour.garbage = true; break;
      case kTrailingValue: behaviour.trailing_value = true; break;
      case kTrailingNewline: behaviour.trailing_newline = true; break;
      case kSilent: behaviour.silent = true; break;
      case kRaw: raw_text = optarg; break;
      case kRawFile: raw_file = optarg; break;
      case kOnlyRequests: ok = parse_list(optarg, behaviour.only_requests); break;
      case 'h':
      case kHelp: std::fputs(kUsage, stdout); return 0;
      // getopt_long returns '?' both for an option it does not know and for a missing argument,
      // and has printed its own message by then.
      default: return usage_error("unknown option");
    }
    // ok turns false only in cases whose option requires an argument, so optarg is set here.
    if (!ok) return usage_error(std::string("not a number: ") + optarg);
  }
  if (optind != argc) return usage_error(std::string("unexpected argument: ") + argv[optind]);
  if (options.socket_path.empty()) return usage_error("--socket is required");
  if (have_synthetic && !directory_file.empty())
    return usage_error("--synthetic-users excludes --directory");
  if (raw_text && !raw_file.empty()) return usage_error("--raw-file excludes --raw");

  // After the check above at most one of the two sources is set, so neither overwrites the other.
  if (raw_text) behaviour.raw = *raw_text;
  if (!raw_file.empty()) {
    auto bytes = read_whole(raw_file);
    if (!bytes) {
      std::fprintf(stderr, "korvanthel-standin-daemon: %s\n", bytes.error().c_str());
      return 1;
    }
    behaviour.raw = std::move(*bytes);
  }

  // With no source option the count is 0, which gives an empty but usable directory: list requests
  // answer with empty lists and lookups by name or id with null. A directory file, loaded below,
  // replaces it whole.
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
    // Has to happen before the server starts, since answers are views into the directory's strings
    // and connection threads read them without a lock.
    directory = std::move(*loaded);
  }
  // The server holds options and directory by reference, so both must outlive this call; as locals
  // of main they do.
  return korvanthel::standin::run_server(options, directory);
}
