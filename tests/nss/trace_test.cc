// The lookup trace: silent and free without an observer, and the texts it gives the check command.
#include "nss/trace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nss/trace_text.h"

namespace korvanthel {
namespace {

using Seen = std::vector<std::pair<std::string, std::string>>;

// The context must point to a Seen that outlives the registration. The topic arrives as a view, so
// it is copied into a string before it is kept.
void record(std::string_view topic, const std::string& text, void* context) {
  static_cast<Seen*>(context)->emplace_back(std::string(topic), text);
}

TEST(Trace, WithoutAnObserverNoTextIsBuilt) {
  // The observer stays set from one call to the next, so it is cleared here rather than relying on
  // what ran before.
  trace::set_observer(nullptr);
  bool built = false;
  // The text is passed as a callable, which lets note skip the work of building it. The flag
  // changes only inside that callable, so it tells whether the callable ran.
  trace::note("daemon", [&] {
    built = true;
    return std::string("never");
  });
  EXPECT_FALSE(trace::enabled());
  EXPECT_FALSE(built);
}

TEST(Trace, TheObserverSeesEachNoteUntilItIsRemoved) {
  Seen seen;
  // The observer holds a raw pointer to the local vector, so it has to be removed before this test
  // returns.
  trace::set_observer(&record, &seen);
  trace::note("config", [] { return std::string("/etc/korvanthel/korvanthel.conf: read"); });
  trace::set_observer(nullptr);
  trace::note("config", [] { return std::string("after removal"); });
  // Comparing the whole vector checks both halves at once: the first note arrived, and the one
  // after removal added nothing.
  EXPECT_EQ(seen, (Seen{{"config", "/etc/korvanthel/korvanthel.conf: read"}}));
}

TEST(Trace, AnObserverThatThrowsDoesNotDisturbTheLookup) {
  trace::set_observer([](std::string_view, const std::string&, void*) {
    throw std::runtime_error("observer failed");
  });
  // Calls emit with a finished text, so the observer's exception is the only thing that could
  // escape here.
  EXPECT_NO_THROW(trace::emit("daemon", "text"));
  // Without this the throwing observer would remain set for whatever runs next in the process.
  trace::set_observer(nullptr);
}

TEST(TraceText, Responses) {
  const NssUser alice{"alice@example.com", 1001, 1001, "Alice", "/home/alice", "/bin/bash"};
  const NssGroup staff{"staff@example.com", 5000, {"alice@example.com", "bob@example.com"}};
  // Counts appear as 1 and as 2 because the noun changes with them: "1 member" but "2 members".
  // Rows with an empty payload check the wording for an answer that holds nothing.
  const struct {
    const char* name;
    DaemonResponse response;
    const char* text;
  } rows[] = {
      {"user", response::NssAccount{alice},
       "NssAccount with the user alice@example.com (uid 1001, gid 1001)"},
      {"no user", response::NssAccount{}, "NssAccount without a user"},
      {"user list", response::NssAccounts{{alice, alice}}, "NssAccounts with 2 users"},
      {"group", response::NssGroup{staff},
       "NssGroup with the group staff@example.com (gid 5000, 2 members)"},
      {"no group", response::NssGroup{}, "NssGroup without a group"},
      {"group list", response::NssGroups{{staff}}, "NssGroups with 1 group"},
      {"one member", response::NssGroup{NssGroup{"solo@example.com", 5001, {"alice@example.com"}}},
       "NssGroup with the group solo@example.com (gid 5001, 1 member)"},
      {"one user", response::NssAccounts{{alice}}, "NssAccounts with 1 user"},
      {"gids", response::NssInitgroups{std::vector<std::uint32_t>{5000, 5001}},
       "NssInitgroups with the gids 5000 5001"},
      {"empty gid list", response::NssInitgroups{std::vector<std::uint32_t>{}},
       "NssInitgroups with the gids (none)"},
      {"no gid list", response::NssInitgroups{}, "NssInitgroups without a list"},
      {"another variant", response::Ok{}, "Ok, which this lookup does not use"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The response is passed as the general DaemonResponse, so response_text has to pick the
    // wording from the alternative it holds.
    EXPECT_EQ(trace::response_text(row.response), row.text);
  }
}

TEST(TraceText, FailuresNameTheirKind) {
  using Kind = DaemonClientError::Kind;
  const struct {
    Kind kind;
    const char* text;
    const char* shown;
  } rows[] = {
      {Kind::Os, "Connection refused", "operating-system error: Connection refused"},
      {Kind::InvalidInput, "path too long", "invalid input: path too long"},
      {Kind::WriteZero, "failed to write whole buffer", "write zero: failed to write whole buffer"},
      {Kind::TimedOut, "socket timeout", "timed out: socket timeout"},
      {Kind::UnexpectedEof, "socket closed before a complete response was received",
       "unexpected end of file: socket closed before a complete response was received"},
      {Kind::Other, "JSON decode error", "other: JSON decode error"},
      {Kind::Clock, "clock went backwards", "clock error: clock went backwards"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    // The middle field is 0 in every row, so the expected text depends on the kind, which picks
    // the prefix, and on the message, which follows unchanged after a colon.
    EXPECT_EQ(trace::error_text(DaemonClientError{row.kind, 0, row.text}), row.shown);
  }
}

TEST(TraceText, RequestsAsWritten) {
  EXPECT_EQ(trace::request_text(request::NssAccountByName{"alice@example.com"}),
            R"({"NssAccountByName":"alice@example.com"})");
  // A request without an argument is a bare JSON string, quotes included, while one with an
  // argument is an object with a single key.
  EXPECT_EQ(trace::request_text(request::NssGroups{}), R"("NssGroups")");
}

}  // namespace
}  // namespace korvanthel
