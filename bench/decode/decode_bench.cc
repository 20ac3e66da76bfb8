// bench_decode_responses: how the daemon client's receive-and-decode time grows with the answer.
// A peer thread serves a 2 MB and a 20 MB NssAccounts answer over a real Unix socket in 1024-byte
// pieces; the client reads them 1024 bytes at a time. Decoding is linear when the two times stand
// near 1:10 (a decoder that starts again from the first byte after every read would give ~1:100).
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/unique_fd.h"
#include "daemon_client/client_sync.h"

namespace {

using korvanthel::DaemonSocketClient;
using korvanthel::UniqueFd;

constexpr std::size_t kPiece = 1024;
constexpr int kRounds = 3;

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

UniqueFd listen_at(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 4) != 0) {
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
    if (::send(connection.get(), answer.data() + at, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return;
  }
}

// The best of a few rounds, in seconds.
double time_call(const std::string& path, int listener, const Answer& answer) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    std::thread peer(serve_once, listener, std::cref(answer.text));
    auto client = DaemonSocketClient::connect(path, 600);
    if (!client) {
      std::fprintf(stderr, "connect: %s\n", client.error().text.c_str());
      std::exit(1);
    }
    auto began = std::chrono::steady_clock::now();
    auto response = client->call(korvanthel::request::NssAccounts{}, 600);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    peer.join();
    const auto* users = response ? std::get_if<korvanthel::response::NssAccounts>(&*response) : nullptr;
    if (users == nullptr || users->users.size() != answer.users) {
      std::fprintf(stderr, "the answer was not decoded whole\n");
      std::exit(1);
    }
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "korvanthel-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string path = dir + "/socket";
  UniqueFd listener = listen_at(path);

  const Answer small = make_answer(2u << 20);
  const Answer large = make_answer(20u << 20);
  double small_seconds = time_call(path, listener.get(), small);
  double large_seconds = time_call(path, listener.get(), large);

  std::printf("NssAccounts answer of %.1f MB (%zu users) in %zu-byte pieces: %.1f ms\n",
              static_cast<double>(small.text.size()) / (1 << 20), small.users, kPiece, small_seconds * 1e3);
  std::printf("NssAccounts answer of %.1f MB (%zu users) in %zu-byte pieces: %.1f ms\n",
              static_cast<double>(large.text.size()) / (1 << 20), large.users, kPiece, large_seconds * 1e3);
  std::printf("ratio 1:%.1f (linear decoding stands near 1:10; best of %d rounds each)\n",
              large_seconds / small_seconds, kRounds);

  listener.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
