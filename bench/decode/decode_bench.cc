// SPDX-License-Identifier: LGPL-2.1-or-later
// bench_decode_responses [ROUNDS [list|sink]]: how fast NssAccounts answers are decoded, in MB/s,
// and how the time grows with the answer (2 MB and 20 MB of users). With `list` or `sink`, only
// that row of part 1 runs, for counting the decoder's instructions (valgrind) without the rest.
//  1. In memory, fed to ResponseDecoder in 1024-byte pieces (the client's read size): the users
//     into the answer's list (what `call` returns) and into a sink (what enumeration uses).
//  2. Through the daemon client over a real Unix socket: a peer thread sends the answer in
//     1024-byte pieces and the client reads 1024 bytes at a time; beside it the same bytes
//     received without decoding, the floor the socket alone sets.
//  3. For comparison, where the packages are installed: simdjson and RapidJSON parsing the whole
//     text at once (neither reads in pieces) and building the same records.
// Each figure is the best of ROUNDS (default 5). Decoding is linear when the two sizes take
// times near 1:10.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "base/unique_fd.h"
#include "daemon_client/client_sync.h"
#include "daemon_client/protocol.h"

#ifdef KORVANTHEL_BENCH_SIMDJSON
#include <simdjson.h>
#define KORVANTHEL_TEXT_OF(x) #x
#define KORVANTHEL_TEXT(x) KORVANTHEL_TEXT_OF(x)
#endif
#ifdef KORVANTHEL_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#endif

namespace {

using korvanthel::DaemonSocketClient;
using korvanthel::NssUser;
using korvanthel::ResponseDecoder;
using korvanthel::UniqueFd;

constexpr std::size_t kPiece = 1024;
int g_rounds = 5;

struct Answer {
  std::string text;
  std::size_t users = 0;
};

Answer make_answer(std::size_t target_bytes) {
  Answer answer;
  answer.text = "{\"NssAccounts\":[";
  char name[64];
  while (answer.text.size() < target_bytes) {
    if (answer.users > 0) answer.text += ',';
    ++answer.users;
    std::snprintf(name, sizeof name, "user%07zu@example.com", answer.users);
    std::string uid = std::to_string(100000 + answer.users);
    answer.text += "{\"name\":";
    korvanthel::json::write_string(name, answer.text);
    answer.text += ",\"uid\":" + uid + ",\"gid\":" + uid + ",\"gecos\":\"User \\u00e9 " + uid +
                   "\",\"homedir\":\"/home/" + name + "\",\"shell\":\"/bin/bash\"}";
  }
  answer.text += "]}";
  return answer;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::exit(1);
}

// The best of the rounds, in seconds; `run` returns the number of users it decoded.
double best_of(const Answer& answer, const std::function<std::size_t()>& run) {
  double best = 1e9;
  for (int round = 0; round < g_rounds; ++round) {
    const auto began = std::chrono::steady_clock::now();
    const std::size_t users = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (users != answer.users) die("the answer was not decoded whole");
    best = std::min(best, took.count());
  }
  return best;
}

void print(const char* what, const Answer& answer, double seconds) {
  std::printf("  %-58s %5.1f MB %8.1f ms %7.0f MB/s\n", what,
              static_cast<double>(answer.text.size()) / 1e6, seconds * 1e3,
              static_cast<double>(answer.text.size()) / seconds / 1e6);
}

// --- in memory --------------------------------------------------------------------------------

struct CountingSink final : korvanthel::UserSink {
  std::size_t users = 0;
  void add(NssUser user) override { users += user.name.empty() ? 0 : 1; }
};

std::size_t decode_in_pieces(const Answer& answer, korvanthel::UserSink* sink) {
  ResponseDecoder decoder;
  if (sink != nullptr) decoder.set_user_sink(sink);
  const std::string_view text = answer.text;
  for (std::size_t at = 0; at < text.size(); at += kPiece) decoder.feed(text.substr(at, kPiece));
  if (decoder.finish() != ResponseDecoder::State::Decoded) die("the answer did not decode");
  auto response = decoder.take();
  const auto& list = std::get<korvanthel::response::NssAccounts>(response).users;
  return sink != nullptr ? static_cast<CountingSink*>(sink)->users : list.size();
}

// --- through the socket -----------------------------------------------------------------------

UniqueFd listen_at(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

// Accepts one connection, reads the request, sends the answer in pieces.
void serve_once(int listener, const std::string& answer) {
  UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  char request[256];
  if (::recv(connection.get(), request, sizeof request, 0) <= 0) return;
  for (std::size_t at = 0; at < answer.size(); at += kPiece) {
    std::size_t size = std::min(kPiece, answer.size() - at);
    if (::send(connection.get(), answer.data() + at, size, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(size))
      return;
  }
}

std::size_t call_through_client(const std::string& path, int listener, const Answer& answer) {
  std::thread peer(serve_once, listener, std::cref(answer.text));
  auto client = DaemonSocketClient::connect(path, 600);
  if (!client) die(client.error().text.c_str());
  auto response = client->call(korvanthel::request::NssAccounts{}, 600);
  peer.join();
  const auto* users =
      response ? std::get_if<korvanthel::response::NssAccounts>(&*response) : nullptr;
  return users != nullptr ? users->users.size() : 0;
}

// The same exchange with the answer only received, 1024 bytes at a time.
std::size_t receive_only(const std::string& path, int listener, const Answer& answer) {
  std::thread peer(serve_once, listener, std::cref(answer.text));
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    die("connect");
  const char request[] = "\"NssAccounts\"";
  if (::send(fd.get(), request, sizeof request - 1, MSG_NOSIGNAL) < 0) die("send");
  char area[kPiece];
  std::size_t received = 0;
  while (received < answer.text.size()) {
    const ssize_t got = ::recv(fd.get(), area, sizeof area, 0);
    if (got <= 0) die("recv");
    received += static_cast<std::size_t>(got);
  }
  peer.join();
  return answer.users;
}

// --- other readers ----------------------------------------------------------------------------

#ifdef KORVANTHEL_BENCH_SIMDJSON
std::size_t simdjson_records(const Answer& answer) {
  static simdjson::dom::parser parser;
  const simdjson::padded_string padded(answer.text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) die("simdjson failed");
  std::vector<NssUser> users;
  for (simdjson::dom::object user : root["NssAccounts"].get_array()) {
    NssUser out;
    out.name = std::string_view(user["name"]);
    out.uid = static_cast<std::uint32_t>(std::uint64_t(user["uid"]));
    out.gid = static_cast<std::uint32_t>(std::uint64_t(user["gid"]));
    out.gecos = std::string_view(user["gecos"]);
    out.homedir = std::string_view(user["homedir"]);
    out.shell = std::string_view(user["shell"]);
    users.push_back(std::move(out));
  }
  return users.size();
}
#endif

#ifdef KORVANTHEL_BENCH_RAPIDJSON
std::size_t rapidjson_records(const Answer& answer) {
  rapidjson::Document document;
  document.Parse(answer.text.data(), answer.text.size());
  if (document.HasParseError()) die("RapidJSON failed");
  std::vector<NssUser> users;
  for (const auto& user : document["NssAccounts"].GetArray()) {
    NssUser out;
    out.name.assign(user["name"].GetString(), user["name"].GetStringLength());
    out.uid = user["uid"].GetUint();
    out.gid = user["gid"].GetUint();
    out.gecos.assign(user["gecos"].GetString(), user["gecos"].GetStringLength());
    out.homedir.assign(user["homedir"].GetString(), user["homedir"].GetStringLength());
    out.shell.assign(user["shell"].GetString(), user["shell"].GetStringLength());
    users.push_back(std::move(out));
  }
  return users.size();
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_rounds = std::max(1, std::atoi(argv[1]));
  const std::string_view only = argc > 2 ? argv[2] : "";
  if (!only.empty() && only != "list" && only != "sink") die("the case is `list` or `sink`");
  std::string dir = (std::filesystem::temp_directory_path() / "korvanthel-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string path = dir + "/socket";
  UniqueFd listener = listen_at(path);

  const Answer answers[] = {make_answer(2u << 20), make_answer(20u << 20)};
  double through_client[2] = {};
  std::printf("NssAccounts answers of %zu and %zu users, best of %d rounds\n", answers[0].users,
              answers[1].users, g_rounds);
  std::printf("In memory, fed in %zu-byte pieces:\n", kPiece);
  for (const Answer& answer : answers) {
    if (only != "sink") {
      print("ResponseDecoder, users into the answer's list", answer,
            best_of(answer, [&] { return decode_in_pieces(answer, nullptr); }));
    }
    if (only != "list") {
      print("ResponseDecoder, users into a sink (as enumeration)", answer, best_of(answer, [&] {
              CountingSink sink;
              return decode_in_pieces(answer, &sink);
            }));
    }
  }
  if (!only.empty()) {
    std::filesystem::remove_all(dir);
    return 0;
  }
  std::printf("Through the daemon client, Unix socket, %zu-byte pieces:\n", kPiece);
  for (int i = 0; i < 2; ++i) {
    const Answer& answer = answers[i];
    through_client[i] =
        best_of(answer, [&] { return call_through_client(path, listener.get(), answer); });
    print("DaemonSocketClient::call", answer, through_client[i]);
    print("the same bytes received only (the socket's floor)", answer,
          best_of(answer, [&] { return receive_only(path, listener.get(), answer); }));
  }
  std::printf("ratio of the two calls 1:%.1f (linear decoding stands near 1:10)\n",
              through_client[1] / through_client[0]);
#if defined(KORVANTHEL_BENCH_SIMDJSON) || defined(KORVANTHEL_BENCH_RAPIDJSON)
  std::printf("For comparison, the whole text at once (not resumable), with the same records:\n");
  for (const Answer& answer : answers) {
#ifdef KORVANTHEL_BENCH_SIMDJSON
    print("simdjson " KORVANTHEL_TEXT(SIMDJSON_VERSION) " DOM", answer,
          best_of(answer, [&] { return simdjson_records(answer); }));
#endif
#ifdef KORVANTHEL_BENCH_RAPIDJSON
    print("RapidJSON " RAPIDJSON_VERSION_STRING " Document", answer,
          best_of(answer, [&] { return rapidjson_records(answer); }));
#endif
  }
#else
  std::printf("(simdjson and RapidJSON are not installed: no comparison)\n");
#endif

  listener.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
