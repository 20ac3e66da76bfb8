// SPDX-License-Identifier: LGPL-2.1-or-later
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "support/standin_daemon.h"

namespace korvanthel {
namespace {

using testing::StandinDaemon;

constexpr const char* kDirectory = R"({
  "users":[
    {"name":"alice@example.com","uid":1000,"gid":1000,"gecos":"Alice","homedir":"/home/alice",
     "shell":"/bin/bash","object_id":"6f1d9e3a-0000-4000-8000-000000000001"},
    {"name":"bob@example.com","uid":1001,"gid":1001,"gecos":"Bob","homedir":"/home/bob","shell":"/bin/sh"}],
  "groups":[
    {"name":"staff@example.com","gid":5000,"members":["alice@example.com","BOB@example.com"]},
    {"name":"ops@example.com","gid":5001,"members":["alice@example.com"],"object_id":"0a0b0c0d-0000-4000-8000-000000000002"}],
  "initgroups":{"carol@example.com":null,"erin@example.com":[7,8]}})";

// The directory gives this account an object_id, but the expected answer leaves it out. Field
// order and spacing count, since the comparison is on text.
constexpr const char* kAlice =
    R"({"name":"alice@example.com","uid":1000,"gid":1000,"gecos":"Alice","homedir":"/home/alice","shell":"/bin/bash"})";
constexpr const char* kOps =
    R"({"name":"ops@example.com","gid":5001,"members":["alice@example.com"]})";

UniqueFd connect_to(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most size - 1 bytes are copied into a zeroed array, so the path stays terminated; a longer
  // one would be cut short.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to " + path);
  }
  return fd;
}

// Reads until `size` bytes have arrived, the peer closes, or nothing comes for two seconds.
std::string receive(int fd, std::size_t size) {
  std::string got;
  char buffer[4096];
  // The last recv may bring more than `size` bytes, and they are kept: surplus text that came
  // along with the answer makes the comparison fail.
  while (got.size() < size) {
    pollfd readable = {fd, POLLIN, 0};
    // The two seconds start again with every piece, so a slow answer in many pieces is still
    // collected whole.
    if (::poll(&readable, 1, 2000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// An answer that is too short comes back after the timeout as a mismatch. MSG_NOSIGNAL turns a
// connection closed by the daemon into a failed send instead of a SIGPIPE that would end the test
// program.
std::string exchange(int fd, const std::string& request, std::size_t answer_size) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return receive(fd, answer_size);
}

TEST(StandinDaemon, AnswersTheNssRequestsFromItsDirectory) {
  struct Row {
    const char* request;
    std::string answer;
  };
  // Names and object ids match whatever their case, and an object id is accepted where a name is
  // expected. Bob belongs to 5000 although staff lists him as BOB. An unknown key gives null
  // inside the usual answer, while an unsupported request or a negative uid gives "Error".
  const Row rows[] = {
      {R"({"NssAccountByUid":1000})", std::string(R"({"NssAccount":)") + kAlice + "}"},
      {R"({"NssAccountByName":"ALICE@Example.com"})",
       std::string(R"({"NssAccount":)") + kAlice + "}"},
      {R"({"NssAccountByName":"6F1D9E3A-0000-4000-8000-000000000001"})",
       std::string(R"({"NssAccount":)") + kAlice + "}"},
      {R"({"NssAccountByName":"nobody@example.com"})", R"({"NssAccount":null})"},
      {R"({"NssGroupByGid":5001})", std::string(R"({"NssGroup":)") + kOps + "}"},
      {R"({"NssGroupByName":"0a0b0c0d-0000-4000-8000-000000000002"})",
       std::string(R"({"NssGroup":)") + kOps + "}"},
      {R"({"NssGroupByGid":4294967295})", R"({"NssGroup":null})"},
      // Without an initgroups entry: the groups listing the account, in directory order.
      {R"({"NssInitgroups":"alice@example.com"})", R"({"NssInitgroups":[5000,5001]})"},
      {R"({"NssInitgroups":"bob@example.com"})", R"({"NssInitgroups":[5000]})"},
      {R"({"NssInitgroups":"erin@example.com"})", R"({"NssInitgroups":[7,8]})"},
      {R"({"NssInitgroups":"carol@example.com"})", R"({"NssInitgroups":null})"},
      {R"({"NssInitgroups":"nobody@example.com"})", R"({"NssInitgroups":null})"},
      {R"("NssGroups")", std::string(R"({"NssGroups":[{"name":"staff@example.com","gid":5000,)"
                                     R"("members":["alice@example.com","BOB@example.com"]},)") +
                             kOps + "]}"},
      {R"("Status")", R"("Error")"},
      {R"({"NssAccountByUid":-1})", R"("Error")"},
  };
  StandinDaemon daemon(kDirectory);
  // All on one connection, which also shows that it stays open between requests.
  UniqueFd connection = connect_to(daemon.socket_path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    // Surplus bytes that arrive late stay in the socket and spoil the next row, so the first
    // failing row may point to the one before it.
    EXPECT_EQ(exchange(connection.get(), row.request, row.answer.size()), row.answer);
  }
  // Requests answered with "Error" are logged too. There is no waiting here, so a request has to
  // be in the log before its answer is sent.
  EXPECT_EQ(daemon.requests().size(), std::size(rows));
  // Zero means that the daemon handled SIGTERM and exited normally; death by the signal would give
  // -1.
  EXPECT_EQ(daemon.stop(), 0);
}

TEST(StandinDaemon, MisbehavesOnlyOnTheChosenRequestsAndRecordsThemAll) {
  StandinDaemon daemon(kDirectory, {"--garbage", "--only-requests", "2"});
  const std::string plain = R"({"NssAccount":null})";
  {
    UniqueFd first = connect_to(daemon.socket_path());
    // Two requests in one write: each is answered on its own.
    const std::string expected = plain + "this is not a JSON response\n";
    // The uid 7 request is number 1 and gets the plain answer; uid 8 is number 2 and gets the
    // garbage text.
    EXPECT_EQ(
        exchange(first.get(), " {\"NssAccountByUid\":7}\n{\"NssAccountByUid\":8}", expected.size()),
        expected);
  }
  UniqueFd second = connect_to(daemon.socket_path());
  // This is request 3, as the count runs on across connections, so the answer is plain again.
  EXPECT_EQ(exchange(second.get(), R"({"NssAccountByUid":9})", plain.size()), plain);
  auto requests = daemon.requests();
  // Fatal on a mismatch, because the lines below index three entries.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].connection, 1u);
  // The logged text is the JSON value alone, without the space before it or the line feed after
  // it.
  EXPECT_EQ(requests[0].text, R"({"NssAccountByUid":7})");
  EXPECT_EQ(requests[1].connection, 1u);
  EXPECT_EQ(requests[2].connection, 2u);
  EXPECT_EQ(requests[2].text, R"({"NssAccountByUid":9})");
}

TEST(StandinDaemon, ChunkedAnswersArriveWhole) {
  // The directory text is unused here: with --synthetic-users the helper passes no --directory.
  StandinDaemon daemon("",
                       {"--synthetic-users", "50", "--chunk-size", "100", "--chunk-delay-ms", "1"});
  UniqueFd connection = connect_to(daemon.socket_path());
  // User 50 has uid and gid 100000 + 50. The answer is 157 bytes long, so pieces of at most 100
  // bytes need at least two writes, which receive joins.
  const std::string expected =
      R"({"NssAccount":{"name":"user000050@example.com","uid":100050,"gid":100050,"gecos":"User 000050",)"
      R"("homedir":"/home/user000050@example.com","shell":"/bin/bash"}})";
  EXPECT_EQ(exchange(connection.get(), R"({"NssAccountByName":"user000050@example.com"})",
                     expected.size()),
            expected);
}

TEST(StandinDaemon, ExitsByItselfAfterItsLastConnection) {
  StandinDaemon daemon(kDirectory, {"--max-connections", "1"});
  { UniqueFd only = connect_to(daemon.socket_path()); }
  // Unlike stop, wait sends no SIGTERM at first, so a zero status shows that the daemon ended by
  // itself.
  EXPECT_EQ(daemon.wait(), 0);
  // The socket file must be gone by the time the process has ended.
  EXPECT_NE(::access(daemon.socket_path().c_str(), F_OK), 0);
}

TEST(StandinDaemon, RefusesABrokenDirectoryWithItsReason) {
  try {
    StandinDaemon daemon(R"({"users":[{"name":"a","uid":-1}]})");
    // Reached only if the constructor returned; a failed start throws, and the message contains
    // what the daemon wrote to standard error.
    FAIL() << "started with a broken directory";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr(R"(users[0]: "uid" must be an integer)"));
  }
}

}  // namespace
}  // namespace korvanthel
