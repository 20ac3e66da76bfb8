// SPDX-License-Identifier: LGPL-2.1-or-later
#include <nss.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookups.h"
#include "nss_layout.h"
#include "support/standin_daemon.h"

namespace korvanthel {
namespace {

using testing::NssLayout;
using testing::StandinDaemon;

// Also the gid of a group in the directory below that lists alice, so the membership search has to
// skip it as well.
constexpr gid_t kPrimary = 1000;

// The caller's array as initgroups builds it: the primary gid first, room for two more.
class CallerArray {
 public:
  // Three slots are too few for the rows that end with four gids, so those rows also make the
  // array grow. The block comes from malloc to pair with the free in the destructor, which
  // releases whatever pointer the lookup left.
  CallerArray() : groups_(static_cast<gid_t*>(malloc(3 * sizeof(gid_t)))) { groups_[0] = kPrimary; }
  ~CallerArray() { free(groups_); }
  CallerArray(const CallerArray&) = delete;
  CallerArray& operator=(const CallerArray&) = delete;

  // Passes the addresses of the members, so the count, the capacity and the pointer can all change
  // during the call. The 0 means no limit on the number of gids.
  int lookup(std::string_view user, const SystemPaths& paths) {
    return lookup_supplementary_groups(user, kPrimary, &start_, &size_, &groups_, 0, &errno_,
                                       paths);
  }
  std::vector<gid_t> gids() const { return std::vector<gid_t>(groups_, groups_ + start_); }

 private:
  // The primary gid is already counted, so new gids go in from index 1.
  long start_ = 1;
  long size_ = 3;
  gid_t* groups_;
  int errno_ = 0;
};

// Members that match alice only by ASCII case, by her account, or by their local form; and
// some that must not match.
constexpr const char* kGroups = R"("groups":[
    {"name":"by-name@example.com","gid":2000,"members":["bob@example.com","ALICE"]},
    {"name":"by-account@example.com","gid":3000,"members":["Alice@Corp.Example.ORG"]},
    {"name":"by-local-form@example.com","gid":4000,"members":["alice@EXAMPLE.com"]},
    {"name":"primary@example.com","gid":1000,"members":["alice"]},
    {"name":"again@example.com","gid":2000,"members":["alice"]},
    {"name":"others@example.com","gid":5000,"members":["alicex","alic","xalice@example.com"]},
    {"name":"non-ascii-case@example.com","gid":6000,"members":["\u00c5lice"]},
    {"name":"empty@example.com","gid":7000,"members":[]}])";

struct Row {
  const char* name;
  const char* initgroups;  // the directory's "initgroups" member
  std::vector<std::string> switches;
  const char* user;
  int status;
  // The whole array after the call, so the primary gid is listed even where nothing was added.
  std::vector<gid_t> gids;
  // The connection number shows whether the membership request reused the first connection or had
  // to open another.
  std::vector<std::pair<std::uint64_t, std::string>> requests;  // connection, text
};

// The daemon's own list comes first, and the groups are searched for the user only if that list
// adds nothing or its exchange fails. A null list ends the lookup as NOTFOUND without a search. In
// the search alice gets 2000 through "ALICE", 3000 through her mapped account and 4000 through the
// local form of a member; the second group with gid 2000 adds nothing. If the search itself fails,
// the result is UNAVAIL and the array keeps just the primary gid.
TEST(Initgroups, DaemonListAndMembershipFallback) {
  const std::string initgroups = R"({"NssInitgroups":"alice@corp.example.org"})";
  const std::string all_groups = R"("NssGroups")";
  const Row rows[] = {
      {"daemon's list, primary and duplicates skipped",
       R"({"alice@corp.example.org":[1000,2100,2200,2100]})",
       {},
       "alice",
       NSS_STATUS_SUCCESS,
       {1000, 2100, 2200},
       {{1, initgroups}}},
      {"no list: unknown user",
       R"({"alice@corp.example.org":null})",
       {},
       "alice",
       NSS_STATUS_NOTFOUND,
       {1000},
       {{1, initgroups}}},
      {"only the primary gid listed; no member matches, not even by non-ASCII case",
       R"({"\u00e5lice@example.com":[1000]})",
       {},
       "\u00e5lice",
       NSS_STATUS_NOTFOUND,
       {1000},
       {{1, "{\"NssInitgroups\":\"\u00e5lice@example.com\"}"}, {1, all_groups}}},
      {"list of only the primary gid, matches by all three rules",
       R"({"alice@corp.example.org":[1000]})",
       {},
       "alice",
       NSS_STATUS_SUCCESS,
       {1000, 2000, 3000, 4000},
       {{1, initgroups}, {1, all_groups}}},
      {"failed exchange: membership on a fresh connection",
       "{}",
       {"--garbage", "--only-requests", "1"},
       "alice",
       NSS_STATUS_SUCCESS,
       {1000, 2000, 3000, 4000},
       {{1, initgroups}, {2, all_groups}}},
      {"failed membership exchange",
       R"({"alice@corp.example.org":[]})",
       {"--garbage", "--only-requests", "2"},
       "alice",
       NSS_STATUS_UNAVAIL,
       {1000},
       {{1, initgroups}, {1, all_groups}}},
      {"never-sent name", "{}", {}, "gdm", NSS_STATUS_NOTFOUND, {1000}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // kGroups is a bare JSON member without braces, so it is joined here with the row's
    // "initgroups" value into one object.
    StandinDaemon daemon(std::string("{") + kGroups + R"(,"initgroups":)" + row.initgroups + "}",
                         row.switches);
    NssLayout layout(daemon.socket_path());
    // Only alice is mapped. The other names get an account in the layout's default domain, if they
    // are sent at all.
    layout.write_user_map("alice:alice@corp.example.org\n");
    CallerArray array;
    EXPECT_EQ(array.lookup(row.user, layout.paths()), row.status);
    EXPECT_EQ(array.gids(), row.gids);
    std::vector<std::pair<std::uint64_t, std::string>> requests;
    for (const auto& request : daemon.requests())
      requests.emplace_back(request.connection, request.text);
    EXPECT_EQ(requests, row.requests);
  }
}

TEST(Initgroups, UnreachableDaemonIsUnavail) {
  StandinDaemon daemon;
  NssLayout layout(daemon.socket_path());
  // Stopped only after the layout has taken its socket path, so the lookup tries a path where
  // nothing answers any more.
  daemon.stop();
  CallerArray array;
  EXPECT_EQ(array.lookup("alice", layout.paths()), NSS_STATUS_UNAVAIL);
  EXPECT_EQ(array.gids(), std::vector<gid_t>{kPrimary});
}

}  // namespace
}  // namespace korvanthel
