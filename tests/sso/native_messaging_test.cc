// SPDX-License-Identifier: LGPL-2.1-or-later
// Frames read from and written to real pipes.
#include "sso/native_messaging.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sso/harness.h"

namespace korvanthel::sso {
namespace {

using testing::sso::frame;

// A pipe whose write end a feeder thread fills and then closes, as a browser would.
class FramePipe {
 public:
  // The bytes are moved into the thread, which writes them while the test reads, so an input
  // larger than the pipe's capacity cannot block the constructor.
  explicit FramePipe(std::string bytes, bool one_byte_at_a_time = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end_ = fds[0];
    feeder_ = std::thread([fd = fds[1], bytes = std::move(bytes), one_byte_at_a_time] {
      // For empty input the step is 0, but the loop body never runs, so the thread just closes the
      // write end and the reader meets end of input at once.
      std::size_t step = one_byte_at_a_time ? 1 : bytes.size();
      for (std::size_t at = 0; at < bytes.size(); at += step) {
        if (::write(fd, bytes.data() + at, std::min(step, bytes.size() - at)) < 0) break;
        // Yielding gives the reader a chance to run between bytes, so it is likely to see short
        // reads. It does not guarantee one byte per read.
        if (one_byte_at_a_time) std::this_thread::yield();
      }
      ::close(fd);
    });
  }
  ~FramePipe() {
    ::close(read_end_);
    // The thread has to be joined before its member is destroyed, because destroying a joinable
    // std::thread calls std::terminate.
    feeder_.join();
  }
  int fd() const { return read_end_; }

 private:
  int read_end_;
  std::thread feeder_;
};

// Folds success and failure into one string so that a table row needs a single expected text. The
// "value " prefix keeps a parsed value distinct from an error message.
std::string outcome(const Result<json::Value, SsoError>& result) {
  return result ? "value " + json::write_compact(*result) : result.error().render();
}

TEST(ReadMessage, FramesAndTheirFaults) {
  // These two inputs sit on either side of the nesting limit: 127 levels still parse, while the
  // 128th opening bracket, at column 128, is refused.
  std::string nested_127 = std::string(127, '[') + std::string(127, ']');
  std::string nested_128 = std::string(128, '[') + std::string(128, ']');
  struct Row {
    const char* name;
    std::string input;
    // Positions in the expected errors can be counted from the payload. In {"a":1} x the object
    // takes columns 1 to 7 and the space column 8, so x is at column 9. The UTF-8 index counts
    // from 0, so the bad byte after [, ", a and b is at 4. The short payload row keeps 10 of 14
    // frame bytes, which leaves 6 of the 10 promised.
    std::string expected;
  } rows[] = {
      {"object", frame(R"({"command":"getVersion","x":[1,-2,2.5]})"),
       R"(value {"command":"getVersion","x":[1,-2,2.5]})"},
      {"whitespace after the value", frame("{\"a\":1}  "), R"(value {"a":1})"},
      {"members keep their order", frame(R"({"b":1,"a":2})"), R"(value {"b":1,"a":2})"},
      {"empty payload", frame(""), "JSON error: EOF while parsing a value at line 1 column 0"},
      {"trailing characters", frame("{\"a\":1} x"),
       "JSON error: trailing characters at line 1 column 9"},
      {"127 nested arrays", frame(nested_127), "value " + nested_127},
      {"128 nested arrays", frame(nested_128),
       "JSON error: recursion limit exceeded at line 1 column 128"},
      {"bad UTF-8 in a string", frame("[\"ab\xff\"]"),
       "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 4"},
      {"UTF-8 cut off at the end", frame("\"\xc3"),
       "UTF-8 error: incomplete utf-8 byte sequence from index 1"},
      {"no input at all", "", "I/O error: failed to fill whole buffer"},
      {"half a length", std::string("\x05\x00", 2), "I/O error: failed to fill whole buffer"},
      {"short payload", frame("0123456789").substr(0, 10),
       "I/O error: failed to fill whole buffer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new pipe, so bytes left unread after a failed parse cannot leak into the
    // next row.
    FramePipe pipe(row.input);
    EXPECT_EQ(outcome(NativeMessaging::read_message(pipe.fd())), row.expected);
  }
}

TEST(ReadMessage, FrameArrivingByteByByte) {
  // Two frames back to back show that a read gathers partial input and stops exactly at its
  // frame's end; taking one byte too many would spoil the second message.
  FramePipe pipe(frame(R"({"command":"getAccounts"})") + frame("[true,null]"), true);
  EXPECT_EQ(outcome(NativeMessaging::read_message(pipe.fd())),
            R"(value {"command":"getAccounts"})");
  EXPECT_EQ(outcome(NativeMessaging::read_message(pipe.fd())), "value [true,null]");
  EXPECT_EQ(outcome(NativeMessaging::read_message(pipe.fd())),
            "I/O error: failed to fill whole buffer");
}

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls when memory is freed.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A frame that claims 4 GiB but carries 10 bytes must not make the reader take 4 GiB first.
TEST(ReadMessage, HugeClaimedLengthCostsOnlyWhatArrives) {
  // The explicit length is 4 header bytes plus 10 payload bytes. The literal is split because a
  // hex escape would otherwise swallow the digits that follow it.
  std::string input(
      "\xff\xff\xff\xff"
      "0123456789",
      14);
  long before = peak_rss_kib();
  FramePipe pipe(input);
  EXPECT_EQ(outcome(NativeMessaging::read_message(pipe.fd())),
            "I/O error: failed to fill whole buffer");
  EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << "peak resident size grew by over 64 MiB";
}

TEST(EncodeMessage, ExactFrameBytes) {
  json::Object online;
  online.insert("command", "brokerStateChanged");
  online.insert("message", "online");
  auto encoded = NativeMessaging::encode_message(online);
  ASSERT_TRUE(encoded);
  std::string bytes(encoded->begin(), encoded->end());
  // The payload is 51 bytes long, 0x33, stored least significant byte first. The explicit count of
  // 4 keeps the zero bytes, at which a plain C string would end.
  EXPECT_EQ(bytes, std::string("\x33\x00\x00\x00", 4) +
                       R"({"command":"brokerStateChanged","message":"online"})");

  // Inserting z before a shows that members are not sorted. The text mixes characters that must be
  // escaped (line feed, 0x01) with ones that must pass unchanged (the two-byte é and the slash).
  json::Object escapes;
  escapes.insert("z", "line\nfeed \xc3\xa9 / \x01");
  escapes.insert("a", json::Array{json::Value(8), json::Value(nullptr)});
  encoded = NativeMessaging::encode_message(escapes);
  ASSERT_TRUE(encoded);
  bytes.assign(encoded->begin(), encoded->end());
  std::string payload = "{\"z\":\"line\\nfeed \xc3\xa9 / \\u0001\",\"a\":[8,null]}";
  EXPECT_EQ(bytes, frame(payload));
}

TEST(SendMessage, ClosedReaderIsAnErrorNotASignal) {
  // With the default action, writing to a pipe without a reader would kill the test process before
  // write could return EPIPE. The setting is process-wide and stays in force after this test.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  auto status = NativeMessaging::write_all(fds[1], {1, 2, 3});
  ::close(fds[1]);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().render(), "I/O error: Broken pipe (os error 32)");
}

}  // namespace
}  // namespace korvanthel::sso
