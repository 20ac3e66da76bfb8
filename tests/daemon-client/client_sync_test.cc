// SPDX-License-Identifier: LGPL-2.1-or-later
#include "daemon_client/client_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/standin_daemon.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Kind = DaemonClientError::Kind;
using testing::LogCapture;
using testing::StandinDaemon;
using testing::TempDir;

constexpr const char* kAliceDirectory =
    R"({"users":[{"name":"alice@example.com","uid":1000,"gid":1000,"gecos":"Alice",)"
    R"("homedir":"/home/alice","shell":"/bin/bash"}]})";

const NssUser kAlice{"alice@example.com", 1000, 1000, "Alice", "/home/alice", "/bin/bash"};

// The client's events as "LEVEL message" lines, in order.
std::vector<std::string> client_events(const LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& event : capture.events()) {
    if (event.target != log::kTargetClientSync) continue;
    // An event without a message still gives a line, with the space kept: a DEBUG event with an
    // empty message becomes "DEBUG ", which is how the tests recognise the event that opens a
    // connect.
    lines.push_back(std::string(log::level_name(event.level)) + " " + event.message);
  }
  return lines;
}

std::size_t count_starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Throws instead of asserting, since ASSERT macros work only in functions returning void;
// GoogleTest reports the exception as a failure of the running test. limit_seconds bounds the
// connect alone: each call takes a limit of its own.
DaemonSocketClient connect_or_die(const std::string& path, std::uint64_t limit_seconds = 5) {
  auto client = DaemonSocketClient::connect(path, limit_seconds);
  if (!client) throw std::runtime_error("connect failed: " + client.error().text);
  return std::move(client).value();
}

// A listening socket in a temporary directory, for peers played by the test itself.
class Listener {
 public:
  explicit Listener(int backlog = 8)
      : path_(dir_ / "socket"), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zero-filled first, because std::string::copy writes no terminator: the byte after the copied
    // path is the NUL that ends it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, path_.size());
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_.get(), backlog) != 0) {
      throw std::runtime_error("cannot listen");
    }
  }
  const std::string& path() const { return path_; }
  UniqueFd accept() const { return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  // Queues connections nobody accepts until the backlog takes no more, as the timed-out lookups
  // of a stopped daemon do. Each client is closed at once: its place in the queue stays taken.
  void fill_backlog() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, path_.size());
    // The loop finds the queue's real capacity by trying, since the kernel need not take the
    // backlog number literally: on Linux a backlog of 0 still admits one connection. The bound
    // keeps a queue that never fills from looping for ever.
    for (int queued = 0; queued < 100000; ++queued) {
      // Non-blocking, because a blocking connect would wait for room in a full queue; this way the
      // full queue shows at once as EAGAIN, which ends the loop.
      UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EAGAIN) return;
        throw std::runtime_error("cannot queue a connection");
      }
    }
    throw std::runtime_error("the backlog never filled");
  }

 private:
  TempDir dir_;
  std::string path_;
  UniqueFd fd_;
};

void read_exactly(int fd, std::size_t count) {
  char buffer[256];
  while (count > 0) {
    ssize_t n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
    if (n <= 0) throw std::runtime_error("peer: request not received");
    count -= static_cast<std::size_t>(n);
  }
}

TEST(DaemonSocketClientConnect, FailuresAreClassifiedAndLogged) {
  TempDir dir;
  // A socket file that nobody listens on any more.
  std::string dead = dir / "dead";
  {
    // bind creates the file, and closing the descriptor at the end of this block does not delete
    // it, so the path then exists with no listener behind it: connect finds the file and gets
    // ECONNREFUSED rather than ENOENT.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    dead.copy(address.sun_path, dead.size());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  struct Row {
    const char* name;
    std::string path;
    Kind kind;
    int os_errno;
    std::string text;
    std::string second_event;
  };
  const std::string absent = dir / "absent";
  const std::string too_long(200, 'a');
  // The length has to be given: /tmp/a, the NUL and b make 8 characters, and without the count the
  // string would stop at the NUL and become the plain path /tmp/a.
  const std::string with_nul("/tmp/a\0b", 8);
  const Row rows[] = {
      {"no socket file", absent, Kind::Os, ENOENT, "No such file or directory",
       "DEBUG korvantheld socket not found at " + absent + " (daemon not running?)"},
      {"socket file without listener", dead, Kind::Os, ECONNREFUSED, "Connection refused",
       "ERROR Unix socket stream setup error while connecting to " + dead +
           " -> Connection refused"},
      {"path too long", too_long, Kind::InvalidInput, 0, "path must be shorter than SUN_LEN",
       "ERROR Unix socket stream setup error while connecting to " + too_long +
           " -> path must be shorter than SUN_LEN"},
      {"path holding a NUL", with_nul, Kind::InvalidInput, 0,
       "paths must not contain interior null bytes",
       "ERROR Unix socket stream setup error while connecting to " + with_nul +
           " -> paths must not contain interior null bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture capture;
    auto client = DaemonSocketClient::connect(row.path, 5);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind, row.kind);
    EXPECT_EQ(client.error().os_errno, row.os_errno);
    EXPECT_EQ(client.error().text, row.text);
    EXPECT_THAT(client_events(capture), ElementsAre("DEBUG ", row.second_event));
    auto events = capture.events();
    ASSERT_FALSE(events.empty());
    EXPECT_THAT(events[0].fields, ElementsAre(std::make_pair(std::string("path"), row.path)));
  }
}

// An empty handler is needed: by default SIGUSR1 ends the process, and with SIG_IGN the signal
// would be dropped without interrupting the system call that the tests want disturbed.
void ignore_signal(int) {}

// Sends SIGUSR1 (handled with SA_RESTART) to a thread every 20 ms while it lives.
class SignalPinger {
 public:
  // The handler goes in before the thread starts, since the first signal is sent at once and would
  // otherwise meet the default action. The target must outlive this object; the tests pass the
  // thread that owns the pinger.
  explicit SignalPinger(pthread_t target) : target_(target) {
    struct sigaction handler {};
    handler.sa_handler = ignore_signal;
    // Linux restarts many interrupted calls under SA_RESTART, but poll and socket calls with a
    // send or receive time-out still fail with EINTR, so the client has to deal with the
    // interruption itself.
    handler.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &handler, &previous_);
    thread_ = std::thread([this] {
      while (!stop_) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~SignalPinger() {
    // The order matters: the sender is stopped and joined before the old handler returns, as a
    // signal sent after that could end the process. The join may wait for the rest of a 20 ms
    // sleep.
    stop_ = true;
    thread_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction previous_ {};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A daemon that takes no connection (stopped, with its backlog full of timed-out lookups) costs
// a connect no more than the limit.
TEST(DaemonSocketClientConnect, FullBacklogEndsAtTheLimitAsAConnectError) {
  struct Row {
    const char* name;
    std::uint64_t limit;
    bool signals;
    // Bounds on the measured seconds. The lower one catches a wait cut short by a signal, the
    // upper one a wait begun again after each signal; with the limit of zero the lower one holds
    // trivially and only the upper one tests anything.
    double at_least;
    double below;
  };
  const Row rows[] = {
      {"limit of one second", 1, false, 1.0, 3.0},
      {"signals during the wait do not end it early", 1, true, 1.0, 3.0},
      {"limit of zero: no wait at all", 0, false, 0.0, 1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Listener listener(0);
    listener.fill_backlog();
    LogCapture capture;
    // Optional, so that only the row with signals starts the pinger. It is dropped right after the
    // elapsed time is taken, so its join does not count and no signal reaches the checks.
    std::optional<SignalPinger> pinger;
    if (row.signals) pinger.emplace(::pthread_self());
    auto began = std::chrono::steady_clock::now();
    auto client = DaemonSocketClient::connect(listener.path(), row.limit);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    pinger.reset();

    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind, Kind::Os);
    // A connect that runs out of time is reported as an operating-system error with ETIMEDOUT; a
    // call that waits in vain for its answer gives Kind::TimedOut and other text instead.
    EXPECT_EQ(client.error().os_errno, ETIMEDOUT);
    EXPECT_EQ(client.error().text, "Connection timed out");
    EXPECT_GE(took.count(), row.at_least);
    EXPECT_LT(took.count(), row.below);
    EXPECT_THAT(client_events(capture),
                ElementsAre("DEBUG ", "ERROR Unix socket stream setup error while connecting to " +
                                          listener.path() + " -> Connection timed out"));
  }
}

// The largest limit the settings can give (a connection_timeout near 2^64 s) means no limit.
TEST(DaemonSocketClientConnect, LargestLimitConnectsAndCalls) {
  StandinDaemon daemon(kAliceDirectory);
  // 2^64 - 1 seconds fits neither a signed 64-bit count nor an addition to the current time, so a
  // plain conversion would wrap round to a time already past and the connect would fail at once.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  DaemonSocketClient client = connect_or_die(daemon.socket_path(), kLargest);
  auto answer = client.call(request::NssAccountByName{"alice@example.com"}, kLargest);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, DaemonResponse(response::NssAccount{kAlice}));
}

TEST(DaemonSocketClientCall, TwoCallsOnOneConnectionSendExactBytes) {
  StandinDaemon daemon(kAliceDirectory);
  LogCapture capture;
  DaemonSocketClient client = connect_or_die(daemon.socket_path());

  auto first = client.call(request::NssAccountByName{"alice@example.com"}, 5);
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(*first, DaemonResponse(response::NssAccount{kAlice}));
  // The second call starts afresh: nothing of the first answer is left in its buffer.
  auto second = client.call(request::NssAccountByUid{4294967295u}, 5);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(*second, DaemonResponse(response::NssAccount{}));

  auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests arrive on connection 1, so the second call reused the open socket instead of
  // connecting again.
  EXPECT_EQ(requests[0].connection, 1u);
  EXPECT_EQ(requests[1].connection, 1u);
  EXPECT_EQ(requests[0].text, R"({"NssAccountByName":"alice@example.com"})");
  EXPECT_EQ(requests[1].text, R"({"NssAccountByUid":4294967295})");
  EXPECT_EQ(count_starting_with(client_events(capture), "ERROR"), 0u);
}

TEST(DaemonSocketClientCall, AnswersThatAreNotOneCompleteResponse) {
  struct Row {
    const char* name;
    std::vector<std::string> switches;
    // When true, the answer must decode and the loop moves on, so kind, text and last_event_prefix
    // are not looked at and their values in such rows mean nothing.
    bool decoded;
    Kind kind;
    std::string text;
    std::string last_event_prefix;
  };
  const Row rows[] = {
      {"closed half-way",
       {"--close-midway"},
       false,
       Kind::UnexpectedEof,
       "socket closed before a complete response was received",
       "ERROR Socket closed before a complete response was received"},
      {"garbage",
       {"--garbage"},
       false,
       Kind::Other,
       "JSON decode error",
       "ERROR socket encoding error -> "},
      {"a second value after the answer",
       {"--trailing-value"},
       false,
       Kind::Other,
       "JSON decode error",
       "ERROR socket encoding error -> "},
      {"a line feed after the answer", {"--trailing-newline"}, true, Kind::Other, "", ""},
      {"blanks around the answer",
       {"--raw", " \t{\"NssAccount\":null}\r\n "},
       true,
       Kind::Other,
       "",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandinDaemon daemon(kAliceDirectory, row.switches);
    LogCapture capture;
    DaemonSocketClient client = connect_or_die(daemon.socket_path());
    auto answer = client.call(request::NssAccountByName{"alice@example.com"}, 5);
    auto events = client_events(capture);
    if (row.decoded) {
      ASSERT_TRUE(answer.ok()) << answer.error().text;
      EXPECT_EQ(count_starting_with(events, "ERROR"), 0u);
      continue;
    }
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, row.kind);
    EXPECT_EQ(answer.error().text, row.text);
    ASSERT_FALSE(events.empty());
    EXPECT_THAT(events.back(), StartsWith(row.last_event_prefix));
    // The decoder's own message follows the arrow, and only one failure is reported.
    if (row.last_event_prefix.ends_with("-> ")) {
      EXPECT_GT(events.back().size(), row.last_event_prefix.size());
    }
    EXPECT_EQ(count_starting_with(events, "ERROR"), 1u);
  }
}

// The peer sends each piece only after the client has reported the previous one, so every read
// returns exactly one piece.
TEST(DaemonSocketClientCall, AnswerInPiecesGivesOneEventPerIncompleteRead) {
  Listener listener;
  LogCapture capture;
  NssUser user = kAlice;
  // The gecos text starts at offset 73 of the answer, so the 1020 letters put the two bytes of é
  // at offsets 1093 and 1094, past the first full read of 1024 bytes.
  user.gecos =
      std::string(1020, 'g') + "\xc3\xa9" + std::string(1000, 'h');  // é split across reads
  std::string answer =
      R"({"NssAccount":{"name":"alice@example.com","uid":1000,"gid":1000,"gecos":")" + user.gecos +
      R"(","homedir":"/home/alice","shell":"/bin/bash"}})";
  // Offset of the second byte of é: find gives 1093, so split is 1094. The pieces are then 1024,
  // 70, 900 and 148 bytes, none larger than 1024, and the second one ends in half a character.
  std::size_t split = answer.find("\xc3\xa9") + 1;
  const std::vector<std::string> pieces = {answer.substr(0, 1024),
                                           answer.substr(1024, split - 1024),
                                           answer.substr(split, 900), answer.substr(split + 900)};
  ASSERT_EQ(pieces[0].size(), 1024u);

  std::thread peer([&] {
    UniqueFd connection = listener.accept();
    read_exactly(connection.get(),
                 std::string(R"({"NssAccountByName":"alice@example.com"})").size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      ::send(connection.get(), pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // After piece 0 the peer waits until there is one read event, after piece 1 until there are
      // two. The last piece completes the answer and yields no event, so nothing is waited for.
      // The deadline turns a missing event into failed checks instead of a hang.
      while (i + 1 < pieces.size() &&
             count_starting_with(client_events(capture), "DEBUG Read ") <= i &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  DaemonSocketClient client = connect_or_die(listener.path());
  auto decoded = client.call(request::NssAccountByName{"alice@example.com"}, 20);
  // Joined before the first ASSERT, as a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the process.
  peer.join();

  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  EXPECT_EQ(*decoded, DaemonResponse(response::NssAccount{user}));
  auto events = client_events(capture);
  ASSERT_EQ(events.size(), 4u);  // the connect event, then one per incomplete read
  EXPECT_EQ(events[1], "DEBUG Read 1024 bytes; waiting for the rest of the JSON response");
  EXPECT_EQ(events[2], "DEBUG Read " + std::to_string(pieces[1].size()) +
                           " bytes; waiting for the rest of the JSON response");
  EXPECT_EQ(events[3], "DEBUG Read 900 bytes; waiting for the rest of the JSON response");
}

// A last call may receive ahead of the response; what the client reports and returns must be
// what reading 1024 bytes at a time gives, including where a trailing value makes it fail.
TEST(DaemonSocketClientCall, ReadingAheadOnALastCallChangesNothingButTheSystemCalls) {
  NssUser user = kAlice;
  user.gecos = std::string(3000, 'g');
  const std::string answer =
      R"({"NssAccount":{"name":"alice@example.com","uid":1000,"gid":1000,"gecos":")" + user.gecos +
      R"(","homedir":"/home/alice","shell":"/bin/bash"}})";
  // Blanks from the end of the answer up to the next multiple of 1024. The answer has 3120 bytes,
  // three full reads and 48 more, so 976 blanks bring it to 4096 and a second value after them
  // begins a piece of its own.
  const std::string to_piece_end(1024 - answer.size() % 1024, ' ');
  const struct {
    const char* name;
    std::string sent;
  } rows[] = {
      {"the answer alone", answer},
      {"a second value in the piece after the answer's", answer + to_piece_end + R"({"Ok":null})"},
      {"a second value in the answer's own piece",
       answer + " {\"Ok\":null}" + std::string(3000, ' ')},
      {"the answer cut short", answer.substr(0, 2500)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> events[2];
    std::string outcome[2];
    for (bool last_call : {false, true}) {
      Listener listener;
      std::thread peer([&] {
        UniqueFd connection = listener.accept();
        read_exactly(connection.get(),
                     std::string(R"({"NssAccountByName":"alice@example.com"})").size());
        ::send(connection.get(), row.sent.data(), row.sent.size(), MSG_NOSIGNAL);
      });
      LogCapture capture;
      DaemonSocketClient client = connect_or_die(listener.path());
      ResponseDecoder decoder;
      auto decoded =
          client.call(request::NssAccountByName{"alice@example.com"}, 20, decoder, last_call);
      peer.join();
      events[last_call] = client_events(capture);
      // Boiled down to text: "alice" for the expected user, "other" for a different decoded
      // answer, or else the error text, so that successes and failures compare alike.
      outcome[last_call] =
          decoded.ok()
              ? (*decoded == DaemonResponse(response::NssAccount{user}) ? "alice" : "other")
              : decoded.error().text;
    }
    EXPECT_EQ(events[true], events[false]);
    EXPECT_EQ(outcome[true], outcome[false]);
    // Guards the comparison itself, since two equal but empty lists would also pass. The cut
    // answer of 2500 bytes gives just two full reads, the longer ones three.
    EXPECT_GE(count_starting_with(events[false], "DEBUG Read 1024 bytes"), 2u);  // several pieces
  }
}

TEST(DaemonSocketClientCall, LargeAnswerFromTheStandin) {
  StandinDaemon daemon("", {"--synthetic-users", "3000"});
  DaemonSocketClient client = connect_or_die(daemon.socket_path());
  auto answer = client.call(request::NssAccounts{}, 10);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  const auto& users = std::get<response::NssAccounts>(*answer).users;
  ASSERT_EQ(users.size(), 3000u);
  EXPECT_EQ(users.back().name, "user003000@example.com");
  EXPECT_EQ(daemon.requests().at(0).text, "\"NssAccounts\"");
}

TEST(DaemonSocketClientCall, SilentDaemonTimesOutWithinASecondOfTheLimit) {
  StandinDaemon daemon(kAliceDirectory, {"--silent"});
  LogCapture capture;
  DaemonSocketClient client = connect_or_die(daemon.socket_path());
  auto began = std::chrono::steady_clock::now();
  auto answer = client.call(request::NssAccounts{}, 2);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, Kind::TimedOut);
  EXPECT_EQ(answer.error().text, "socket timeout");
  EXPECT_GE(took.count(), 2.0);
  EXPECT_LT(took.count(), 3.0);
  EXPECT_THAT(client_events(capture),
              ElementsAre("DEBUG ", "ERROR Socket timeout waiting for daemon response"));
  EXPECT_EQ(daemon.requests().size(), 1u);
  EXPECT_EQ(daemon.stop(), 0);  // a clean stop, even with this connection still waiting
}

TEST(DaemonSocketClientCall, LimitOfZeroFailsBeforeAnythingIsSent) {
  StandinDaemon daemon(kAliceDirectory);
  LogCapture capture;
  // A daemon that takes the connection at once is connected even with no time to wait.
  DaemonSocketClient client = connect_or_die(daemon.socket_path(), 0);
  // Connecting within a limit may need non-blocking mode for a while; the descriptor must be back
  // in blocking mode afterwards, or the next read or write would fail with EAGAIN instead of
  // waiting.
  EXPECT_EQ(::fcntl(client.fd(), F_GETFL) & O_NONBLOCK, 0);
  auto answer = client.call(request::NssAccounts{}, 0);
  ASSERT_FALSE(answer.ok());
  // Zero has to be refused rather than passed on: as a socket time-out, a zero value means waiting
  // without limit.
  EXPECT_EQ(answer.error().kind, Kind::InvalidInput);
  EXPECT_THAT(
      client_events(capture),
      ElementsAre("DEBUG ", "ERROR Unix socket stream setup error while setting write timeout -> " +
                                answer.error().text));
  // A real request afterwards shows that nothing was written by the failed one.
  ASSERT_TRUE(client.call(request::NssGroups{}, 5).ok());
  auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, "\"NssGroups\"");
}

TEST(DaemonSocketClientCall, PeerGoneBeforeTheWriteIsAnErrorNotASignal) {
  Listener listener;
  DaemonSocketClient client = connect_or_die(listener.path());
  listener.accept().reset();  // the peer accepts and hangs up at once
  LogCapture capture;
  auto answer = client.call(request::NssAccounts{}, 5);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, Kind::Os);
  // Writing to a closed peer raises SIGPIPE by default, which would end the whole test process;
  // reaching this line with EPIPE means that the signal did not do so.
  EXPECT_EQ(answer.error().os_errno, EPIPE);
  EXPECT_THAT(client_events(capture), ElementsAre("ERROR stream write error -> Broken pipe"));
}

// Signals arriving all through the wait (as SIGCHLD or a timer does in a host program) are no
// failure of the exchange, and cannot stretch it beyond its limit either.
TEST(DaemonSocketClientCall, SignalsDuringTheExchangeNeitherFailNorStretchIt) {
  struct Row {
    const char* name;
    std::vector<std::string> switches;
    Kind kind;  // of the failure; Other: the answer arrives
    std::string last_event;
    // Upper bound on the seconds for a call limited to 2. The slow answer comes after 1.5 seconds,
    // inside the limit, while the silent daemon may not hold the call much beyond it.
    double below;
  };
  const Row rows[] = {
      {"slow answer", {"--answer-delay-ms", "1500"}, Kind::Other, "", 3.0},
      {"no answer: the limit still ends the wait",
       {"--silent"},
       Kind::TimedOut,
       "ERROR Socket timeout waiting for daemon response",
       3.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandinDaemon daemon(kAliceDirectory, row.switches);
    DaemonSocketClient client = connect_or_die(daemon.socket_path());
    LogCapture capture;
    auto began = std::chrono::steady_clock::now();
    std::optional<Result<DaemonResponse, DaemonClientError>> answer;
    {
      SignalPinger pinger(::pthread_self());
      answer.emplace(client.call(request::NssAccountByName{"alice@example.com"}, 2));
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took.count(), row.below);
    if (row.kind == Kind::Other) {
      ASSERT_TRUE(answer->ok()) << answer->error().text;
      EXPECT_EQ(**answer, DaemonResponse(response::NssAccount{kAlice}));
      EXPECT_EQ(count_starting_with(client_events(capture), "ERROR"), 0u);
      continue;
    }
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().kind, row.kind);
    EXPECT_GE(took.count(), 2.0);
    EXPECT_EQ(client_events(capture).back(), row.last_event);
    EXPECT_EQ(count_starting_with(client_events(capture), "ERROR"), 1u);
  }
}

// A request the peer never reads, too big for the socket's buffers.
TEST(DaemonSocketClientCall, SignalsCannotStretchAWriteThatCannotFinish) {
  Listener listener;
  DaemonSocketClient client = connect_or_die(listener.path());
  // The accepted end is kept open but never read. Closing it would turn the write failure into
  // EPIPE, and reading from it would let the write go on.
  UniqueFd unread = listener.accept();
  LogCapture capture;
  auto began = std::chrono::steady_clock::now();
  std::optional<Result<DaemonResponse, DaemonClientError>> answer;
  {
    SignalPinger pinger(::pthread_self());
    answer.emplace(client.call(request::NssAccountByName{std::string(4 << 20, 'a')}, 1));
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;

  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error().kind, Kind::Os);
  // A write that runs out of time comes back as an operating-system error with EAGAIN, as a socket
  // send time-out does, and not as Kind::TimedOut.
  EXPECT_EQ(answer->error().os_errno, EAGAIN);
  EXPECT_GE(took.count(), 1.0);
  // Signals come every 20 ms, so a client that granted the full second again after each
  // interruption would not finish; the half second of slack is for scheduling.
  EXPECT_LT(took.count(), 1.5);
  EXPECT_THAT(client_events(capture),
              ElementsAre("ERROR stream write error -> Resource temporarily unavailable"));
}

// A peer that hangs up with the request still unread resets the connection.
TEST(DaemonSocketClientCall, ReadFailureNamesTheSocket) {
  Listener listener;
  DaemonSocketClient client = connect_or_die(listener.path());
  std::thread peer([&] {
    UniqueFd connection = listener.accept();
    // poll waits for the request to arrive but leaves it in the buffer; the descriptor then closes
    // with unread data, which Linux reports to the other end as ECONNRESET. Reading it first would
    // give a plain end of stream.
    pollfd readable{connection.get(), POLLIN, 0};
    ::poll(&readable, 1, 10000);
  });
  LogCapture capture;
  auto answer = client.call(request::NssAccounts{}, 5);
  peer.join();

  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().kind, Kind::Os);
  EXPECT_EQ(answer.error().os_errno, ECONNRESET);
  EXPECT_THAT(client_events(capture),
              ElementsAre("ERROR Stream read failure from UnixStream { fd: " +
                          std::to_string(client.fd()) + ", local: (unnamed), peer: \"" +
                          listener.path() + "\" (pathname) } -> Connection reset by peer"));
}

// A scripted wall clock: each reading takes the next value, the last one repeats.
std::mutex g_clock_mutex;
// Global because the clock is installed as a plain function, which can carry no state. The list
// must hold at least one reading before scripted_clock runs, as its last element is the one
// repeated.
std::vector<timespec> g_clock_readings;
std::size_t g_clock_next = 0;

timespec scripted_clock() {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  std::size_t index = std::min(g_clock_next++, g_clock_readings.size() - 1);
  return g_clock_readings[index];
}

TEST(DaemonSocketClientCall, WallClockSteps) {
  struct Row {
    const char* name;
    std::vector<timespec> readings;  // the first one is the start of the wait
    Kind kind;
    std::size_t timeout_events;
  };
  // With a limit of 10 seconds: one nanosecond backwards is a clock error and logs nothing, 11
  // seconds is over the limit, and exactly 10 is not.
  const Row rows[] = {
      {"set back", {{1000, 500}, {1000, 499}}, Kind::Clock, 0},
      {"set forward past the limit", {{1000, 0}, {1011, 0}}, Kind::TimedOut, 1},
      // Equal to the limit is not yet over: the client waits one more read time-out.
      {"exactly the limit, then a nanosecond more",
       {{1000, 0}, {1010, 0}, {1010, 1}},
       Kind::TimedOut,
       1},
  };
  Listener listener;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard<std::mutex> lock(g_clock_mutex);
      g_clock_readings = row.readings;
      g_clock_next = 0;
    }
    DaemonSocketClient client = connect_or_die(listener.path());
    UniqueFd silent_peer = listener.accept();
    LogCapture capture;
    // Installed only after the connect, so the first reading goes to the start of the call's wait,
    // and removed before the first ASSERT, so an early return cannot leave later tests on the
    // scripted clock.
    set_wall_clock_for_testing(scripted_clock);
    auto answer = client.call(request::NssAccounts{}, 10);
    set_wall_clock_for_testing(nullptr);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind, row.kind);
    EXPECT_EQ(count_starting_with(client_events(capture),
                                  "ERROR Socket timeout waiting for daemon response"),
              row.timeout_events);
    EXPECT_EQ(client_events(capture).size(), row.timeout_events);
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // g_clock_next keeps counting past the end of the list, so equality means that the client
    // neither stopped early nor looked at the clock again after deciding.
    EXPECT_EQ(g_clock_next, row.readings.size());
  }
}

TEST(IsDaemonServiceProcess, OnlyTheDaemonUnitsAsRootUnderInit) {
  struct Row {
    const char* name;
    const char* unit;
    unsigned euid;
    long ppid;
    bool expected;
  };
  // The unit name must match one of the two exactly, with effective uid 0 and parent process 1;
  // each refused row breaks one of these three conditions and leaves the others right.
  const Row rows[] = {
      {"tasks unit", "korvantheld-tasks.service", 0, 1, true},
      {"daemon unit", "korvantheld.service", 0, 1, true},
      {"parent is not init", "korvantheld.service", 0, 2, false},
      {"not root", "korvantheld-tasks.service", 1000, 1, false},
      {"trailing space", "korvantheld.service ", 0, 1, false},
      {"other case", "Korvantheld.service", 0, 1, false},
      {"prefix only", "korvantheld", 0, 1, false},
      {"empty", "", 0, 1, false},
      {"unset", nullptr, 0, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(compute_is_daemon_service_process(row.unit, row.euid, row.ppid), row.expected);
  }
  // This test process is not a service process, and the answer is kept once computed.
  bool first = is_daemon_service_process();
  EXPECT_FALSE(first);
  ::setenv("SYSTEMD_ACTIVATION_UNIT", "korvantheld.service", 1);
  EXPECT_EQ(is_daemon_service_process(), first);
  ::unsetenv("SYSTEMD_ACTIVATION_UNIT");
}

}  // namespace
}  // namespace korvanthel
