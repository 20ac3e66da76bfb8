#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nss/lookups.h"
#include "nss_layout.h"
#include "support/standin_daemon.h"

namespace korvanthel {
namespace {

using testing::NssLayout;
using testing::StandinDaemon;

// carol's account is paired with a local name in the user map, so enumeration leaves her out.
constexpr const char* kDirectory = R"({"users":[
    {"name":"bob@example.com","uid":1001,"gid":1001,"gecos":"Bob","homedir":"/home/bob","shell":"/bin/sh"},
    {"name":"Carol@Example.com","uid":1002,"gid":1002,"gecos":"Carol","homedir":"/home/carol","shell":"/bin/sh"},
    {"name":"alice@other.org","uid":1000,"gid":1000,"gecos":"Alice","homedir":"/home/alice","shell":"/bin/sh"}],
  "groups":[
    {"name":"staff@example.com","gid":5000,"members":["bob@example.com","alice@other.org"]},
    {"name":"wheel","gid":5001,"members":[]}]})";

const NssUser kBob = {"bob@example.com", 1001, 1001, "Bob", "/home/bob", "/bin/sh"};
const NssUser kAlice = {"alice@other.org", 1000, 1000, "Alice", "/home/alice", "/bin/sh"};
const PasswdEntry kBobEntry = {"bob", "x", 1001, 1001, "Bob", "/home/bob", "/bin/sh"};
const PasswdEntry kAliceEntry = {"alice@other.org", "x", 1000, 1000, "Alice", "/home/alice", "/bin/sh"};

std::vector<std::string> names_of(const std::vector<ShadowEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

std::vector<NssUser> sorted_by_uid(std::vector<NssUser> users) {
  std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
  return users;
}

class EnumerationFetch : public ::testing::Test {
 protected:
  void SetUp() override { layout_.write_user_map("caz: carol@example.com\n"); }

  StandinDaemon daemon_{kDirectory};
  NssLayout layout_{daemon_.socket_path()};
};

TEST_F(EnumerationFetch, UsersFromTheDaemonAreListedInOrderAndStored) {
  const auto users = fetch_user_list(layout_.paths());
  ASSERT_EQ(users.outcome, Outcome::Success);
  EXPECT_EQ(*users.record, (std::vector<PasswdEntry>{kBobEntry, kAliceEntry}));
  const auto shadow = fetch_shadow_list(layout_.paths());
  ASSERT_EQ(shadow.outcome, Outcome::Success);
  EXPECT_EQ(names_of(*shadow.record), (std::vector<std::string>{"bob", "alice@other.org"}));
  EXPECT_EQ(shadow.record->front(), (ShadowEntry{"bob", "x", -1, 0, 99999, 7, -1, -1, 0}));
  for (const auto& request : daemon_.requests()) EXPECT_EQ(request.text, R"("NssAccounts")");

  if (getuid() != 0) GTEST_SKIP() << "only root processes write the cache";
  EXPECT_EQ(sorted_by_uid(layout_.cached_users()), (std::vector<NssUser>{kAlice, kBob}));
}

TEST(EnumerationFetchFallback, CacheAnswersWhenTheDaemonCannotBeAsked) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "daemon stopped" : "garbage answer");
    StandinDaemon daemon(kDirectory, stopped ? std::vector<std::string>{} : std::vector<std::string>{"--garbage"});
    NssLayout layout(daemon.socket_path());
    layout.write_user_map("caz: carol@example.com\n");
    // A cached user that the user map pairs with a local name is left out here too.
    for (const NssUser& user : {kBob, kAlice, NssUser{"carol@example.com", 1002, 1002, "", "/", "/bin/sh"}}) {
      layout.cache(user);
    }
    if (stopped) daemon.stop();

    auto users = fetch_user_list(layout.paths());
    ASSERT_EQ(users.outcome, Outcome::Success);
    std::sort(users.record->begin(), users.record->end(),
              [](const auto& a, const auto& b) { return a.uid < b.uid; });
    EXPECT_EQ(*users.record, (std::vector<PasswdEntry>{kAliceEntry, kBobEntry}));
    auto shadow = fetch_shadow_list(layout.paths());
    ASSERT_EQ(shadow.outcome, Outcome::Success);
    EXPECT_EQ(shadow.record->size(), 2u);
  }
}

TEST_F(EnumerationFetch, NoDaemonAndNoCacheIsAnEmptyList) {
  daemon_.stop();
  layout_.block_cache();
  const auto users = fetch_user_list(layout_.paths());
  ASSERT_EQ(users.outcome, Outcome::Success);
  EXPECT_TRUE(users.record->empty());
  const auto shadow = fetch_shadow_list(layout_.paths());
  ASSERT_EQ(shadow.outcome, Outcome::Success);
  EXPECT_TRUE(shadow.record->empty());
}

TEST_F(EnumerationFetch, Groups) {
  const auto groups = fetch_group_list(layout_.paths());
  ASSERT_EQ(groups.outcome, Outcome::Success);
  EXPECT_EQ(*groups.record, (std::vector<GroupEntry>{{"staff", "x", 5000, {"bob", "alice@other.org"}},
                                                     {"wheel", "x", 5001, {}}}));
  EXPECT_EQ(daemon_.requests().at(0).text, R"("NssGroups")");

  StandinDaemon garbage(kDirectory, {"--garbage"});
  NssLayout garbage_layout(garbage.socket_path());
  const auto empty = fetch_group_list(garbage_layout.paths());
  ASSERT_EQ(empty.outcome, Outcome::Success);
  EXPECT_TRUE(empty.record->empty());

  // Groups are never read from the cache: without the daemon there is no list at all.
  layout_.cache(kBob);
  daemon_.stop();
  EXPECT_EQ(fetch_group_list(layout_.paths()).outcome, Outcome::Unavail);
}

}  // namespace
}  // namespace korvanthel
