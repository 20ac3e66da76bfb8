// SPDX-License-Identifier: LGPL-2.1-or-later
// The texts the lookup trace gives the check command.
#include "trace_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvanthel {
namespace {

TEST(TraceText, Responses) {
  // The display name, home and shell are filled in but appear in no expected text: a user is
  // described by name, uid and gid alone.
  const NssUser alice{"alice@example.com", 1001, 1001, "Alice", "/home/alice", "/bin/bash"};
  const NssGroup staff{"staff@example.com", 5000, {"alice@example.com", "bob@example.com"}};
  // Each row pairs one response with its exact text. An empty gid list and an absent one are
  // different cases: the first reads "(none)", the second "without a list".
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
  // The trace names the failing row, which the line number of the shared expectation cannot do.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trace::response_text(row.response), row.text);
  }
}

TEST(TraceText, FailuresNameTheirKind) {
  using Kind = DaemonClientError::Kind;
  // Here text is the message put into the error and shown is the whole line expected back, so for
  // TimedOut "socket timeout" becomes "timed out: socket timeout".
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
    // The expected line differs in every row, so it serves as the row's label too.
    SCOPED_TRACE(row.shown);
    EXPECT_EQ(trace::error_text(DaemonClientError{row.kind, 0, row.text}), row.shown);
  }
}

TEST(TraceText, RequestsAsWritten) {
  // The comparison is on the exact string, so added spaces or a different key would fail. The
  // account name goes into the JSON as given, domain included.
  EXPECT_EQ(trace::request_text(request::NssAccountByName{"alice@example.com"}),
            R"({"NssAccountByName":"alice@example.com"})");
  // With no argument to carry, the variant's name stands alone as a quoted JSON string rather than
  // as an object.
  EXPECT_EQ(trace::request_text(request::NssGroups{}), R"("NssGroups")");
}

}  // namespace
}  // namespace korvanthel
