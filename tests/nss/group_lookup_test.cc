// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lookups.h"
#include "nss_layout.h"
#include "support/standin_daemon.h"

namespace korvanthel {
namespace {

using testing::NssLayout;
using testing::RecordedRequest;
using testing::StandinDaemon;

// Object id of the Engineering group below. No group has it as its name, so a lookup by name
// misses and only the object-id attempt can find the group.
constexpr const char* kUuid = "5e0a8b36-2d1f-4c9e-9a7b-0c3d2e1f4a5b";

// The groups differ in what a lookup has to map. The first has one member in the configured domain
// and one outside it, the second has a name unrelated to its object id, and the third is named by
// its own object id in upper case.
constexpr const char* kDirectory = R"({"groups":[
    {"name":"staff@example.com","gid":5000,"members":["alice@example.com","Bob@Other.org"]},
    {"name":"Engineering@Example.com","gid":5001,"members":["alice@example.com"],
     "object_id":"5e0a8b36-2d1f-4c9e-9a7b-0c3d2e1f4a5b"},
    {"name":"0F0A8B36-2D1F-4C9E-9A7B-0C3D2E1F4A5B","gid":5002,"members":[],
     "object_id":"0f0a8b36-2d1f-4c9e-9a7b-0c3d2e1f4a5b"}]})";

// The staff group as a lookup returns it. Names in example.com, the layout's default domain, lose
// their suffix, while the member from another domain keeps its suffix and its letter case.
const GroupEntry kStaff = {"staff", "x", 5000, {"alice", "Bob@Other.org"}};

// Drops the connection numbers, for checks where only the requests and their order matter.
std::vector<std::string> texts(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& request : requests) out.push_back(request.text);
  return out;
}

TEST(GroupLookup, ByGid) {
  StandinDaemon daemon(kDirectory);
  NssLayout layout(daemon.socket_path());
  const auto found = lookup_group_by_gid(5000, layout.paths());
  ASSERT_EQ(found.outcome, Outcome::Success);
  EXPECT_EQ(*found.record, kStaff);
  EXPECT_EQ(lookup_group_by_gid(4242, layout.paths()).outcome, Outcome::NotFound);
  // One request for each lookup: a gid that is not found is not asked for a second time.
  EXPECT_EQ(texts(daemon.requests()),
            (std::vector<std::string>{R"({"NssGroupByGid":5000})", R"({"NssGroupByGid":4242})"}));

  // An unreadable answer from a daemon that can be reached counts as NotFound; only a failed
  // connection, as after the stop below, gives Unavail. A second layout is needed because each one
  // names a single socket in its configuration.
  StandinDaemon garbage(kDirectory, {"--garbage"});
  NssLayout garbage_layout(garbage.socket_path());
  EXPECT_EQ(lookup_group_by_gid(5000, garbage_layout.paths()).outcome, Outcome::NotFound);

  // Groups are never cached: nothing answers for a stopped daemon.
  daemon.stop();
  EXPECT_EQ(lookup_group_by_gid(5000, layout.paths()).outcome, Outcome::Unavail);
}

TEST(GroupLookup, ByName) {
  struct Row {
    const char* name;
    const char* group_file;  // nullptr: none
    const char* requested;
    // The exact requests in order. An empty list means that the name was settled without asking
    // the daemon.
    std::vector<std::string> asked;
    Outcome outcome;
    std::optional<GroupEntry> entry;
  };
  // A name without a domain is asked for with the configured one added. If that finds nothing and
  // the name looks like an object id, it is asked for again bare, and a group found this way keeps
  // its full names. In the row where the group found is named by that same id, letter case aside,
  // the result is still NotFound. One broken line makes the whole host group file count as empty,
  // so its valid staff line no longer hides the directory's group.
  const Row rows[] = {
      {"directory group under its local name",
       nullptr,
       "staff",
       {R"({"NssGroupByName":"staff@example.com"})"},
       Outcome::Success,
       kStaff},
      {"directory group under its account",
       nullptr,
       "staff@example.com",
       {R"({"NssGroupByName":"staff@example.com"})"},
       Outcome::Success,
       kStaff},
      {"host group file defines the name",
       "root:x:0:\nstaff:x:50:\n",
       "staff",
       {},
       Outcome::NotFound,
       std::nullopt},
      {"host group file defines the local form of the account",
       "staff:x:50:\n",
       "staff@example.com",
       {},
       Outcome::NotFound,
       std::nullopt},
      {"malformed host group file lists no groups",
       "staff:x:50:\nbroken\n",
       "staff",
       {R"({"NssGroupByName":"staff@example.com"})"},
       Outcome::Success,
       kStaff},
      {"unknown group, not an object id",
       nullptr,
       "nosuch",
       {R"({"NssGroupByName":"nosuch@example.com"})"},
       Outcome::NotFound,
       std::nullopt},
      {"object id of a group with another name: unmapped",
       nullptr,
       kUuid,
       {std::string(R"({"NssGroupByName":")") + kUuid + R"(@example.com"})",
        std::string(R"({"NssGroupByName":")") + kUuid + "\"}"},
       Outcome::Success,
       GroupEntry{"Engineering@Example.com", "x", 5001, {"alice@example.com"}}},
      {"object id of a group named by that id",
       nullptr,
       "0f0a8b36-2d1f-4c9e-9a7b-0c3d2e1f4a5b",
       {R"({"NssGroupByName":"0f0a8b36-2d1f-4c9e-9a7b-0c3d2e1f4a5b@example.com"})",
        R"({"NssGroupByName":"0f0a8b36-2d1f-4c9e-9a7b-0c3d2e1f4a5b"})"},
       Outcome::NotFound,
       std::nullopt},
      {"never-sent name", nullptr, "gdm", {}, Outcome::NotFound, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh daemon for each row, so that the request log starts empty and the connection numbers
    // start at 1.
    StandinDaemon daemon(kDirectory);
    NssLayout layout(daemon.socket_path());
    if (row.group_file != nullptr) layout.write_group_file(row.group_file);
    const auto result = lookup_group_by_name(row.requested, layout.paths());
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(result.record, row.entry);
    const auto requests = daemon.requests();
    EXPECT_EQ(texts(requests), row.asked);
    // An answered first exchange leaves the connection usable for the object-id attempt.
    for (const auto& request : requests) EXPECT_EQ(request.connection, 1u);
  }
}

// Without a domain "staff" stays without an at sign. It is not an object id either, so nothing is
// sent for it, while the object id goes out once, in its bare form only.
TEST(GroupLookup, AccountWithoutAtSignIsOnlyTriedAsAnObjectId) {
  StandinDaemon daemon(kDirectory);
  NssLayout layout(daemon.socket_path(), "");  // no domain: accounts keep the name as given
  EXPECT_EQ(lookup_group_by_name("staff", layout.paths()).outcome, Outcome::NotFound);
  EXPECT_TRUE(daemon.requests().empty());

  const auto by_id = lookup_group_by_name(kUuid, layout.paths());
  ASSERT_EQ(by_id.outcome, Outcome::Success);
  EXPECT_EQ(by_id.record->name, "Engineering@Example.com");
  EXPECT_EQ(texts(daemon.requests()),
            std::vector<std::string>{std::string(R"({"NssGroupByName":")") + kUuid + "\"}"});

  daemon.stop();
  // The daemon has to be reachable even for a name that would cause no request: the same lookup
  // gave NotFound while it was running.
  EXPECT_EQ(lookup_group_by_name("staff", layout.paths()).outcome, Outcome::Unavail);
}

TEST(GroupLookup, ObjectIdAttemptAfterATimeoutUsesAFreshConnection) {
  StandinDaemon daemon(kDirectory, {"--silent", "--only-requests", "1"});
  NssLayout layout(daemon.socket_path());  // connection_timeout = 1: a 2 s limit
  const std::string uuid = kUuid;
  const auto started = std::chrono::steady_clock::now();
  const auto result = lookup_group_by_name(uuid, layout.paths());
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(result.outcome, Outcome::Success);
  EXPECT_EQ(result.record->gid, 5001u);
  // Shows that the first exchange ran into its time limit. There is no upper bound, so a slow
  // machine does not fail the test.
  EXPECT_GE(waited, std::chrono::seconds(2));
  const auto requests = daemon.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].text, R"({"NssGroupByName":")" + uuid + R"(@example.com"})");
  EXPECT_EQ(requests[0].connection, 1u);
  EXPECT_EQ(requests[1].text, R"({"NssGroupByName":")" + uuid + "\"}");
  // On the first connection a late answer to the first request could be taken for the answer to
  // the second.
  EXPECT_EQ(requests[1].connection, 2u);
}

// A bad answer alone would leave the group NotFound, as in the lookup by gid. Here the object-id
// attempt can't be made at all, so the result must not claim that the group does not exist.
TEST(GroupLookup, FailedFirstExchangeThenNoDaemonIsUnavail) {
  // The daemon closes after one connection, so the fresh connection for the object id fails.
  StandinDaemon daemon(kDirectory, {"--garbage", "--max-connections", "1"});
  NssLayout layout(daemon.socket_path());
  EXPECT_EQ(lookup_group_by_name(kUuid, layout.paths()).outcome, Outcome::Unavail);
  EXPECT_EQ(daemon.requests().size(), 1u);
}

}  // namespace
}  // namespace korvanthel
