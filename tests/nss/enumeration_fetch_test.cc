// SPDX-License-Identifier: LGPL-2.1-or-later
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "list_entries.h"
#include "lookups.h"
#include "nss_layout.h"
#include "support/standin_daemon.h"
#include "support/temp_dir.h"

namespace korvanthel {
namespace {

using testing::entries_of;
using testing::NssLayout;
using testing::StandinDaemon;
using testing::TempDir;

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
const PasswdEntry kAliceEntry = {"alice@other.org", "x",           1000,     1000,
                                 "Alice",           "/home/alice", "/bin/sh"};

// Keeps the list's order, so comparing the result checks order as well as content.
std::vector<std::string> names_of(const std::vector<ShadowEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// Puts cached users in a fixed order before a comparison, so the tests do not depend on the order
// in which the cache returns them.
std::vector<NssUser> sorted_by_uid(std::vector<NssUser> users) {
  std::sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
  return users;
}

class EnumerationFetch : public ::testing::Test {
 protected:
  void SetUp() override { layout_.write_user_map("caz: carol@example.com\n"); }

  // Must be declared before layout_, whose initializer asks it for the socket path.
  StandinDaemon daemon_{kDirectory};
  NssLayout layout_{daemon_.socket_path()};
};

TEST_F(EnumerationFetch, UsersFromTheDaemonAreListedInOrderAndStored) {
  const auto users = fetch_user_list(layout_.paths());
  ASSERT_EQ(users.outcome, Outcome::Success);
  EXPECT_EQ(entries_of(*users.record), (std::vector<PasswdEntry>{kBobEntry, kAliceEntry}));
  const auto shadow = fetch_shadow_list(layout_.paths());
  ASSERT_EQ(shadow.outcome, Outcome::Success);
  EXPECT_EQ(names_of(entries_of(*shadow.record)),
            (std::vector<std::string>{"bob", "alice@other.org"}));
  EXPECT_EQ((*shadow.record)[0], (ShadowEntry{"bob", "x", -1, 0, 99999, 7, -1, -1, 0}));
  for (const auto& request : daemon_.requests()) EXPECT_EQ(request.text, R"("NssAccounts")");

  if (getuid() != 0) GTEST_SKIP() << "only root processes write the cache";
  EXPECT_EQ(sorted_by_uid(layout_.cached_users()), (std::vector<NssUser>{kAlice, kBob}));
}

TEST(EnumerationFetchFallback, CacheAnswersWhenTheDaemonCannotBeAsked) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "daemon stopped" : "garbage answer");
    StandinDaemon daemon(
        kDirectory, stopped ? std::vector<std::string>{} : std::vector<std::string>{"--garbage"});
    NssLayout layout(daemon.socket_path());
    layout.write_user_map("caz: carol@example.com\n");
    // A cached user that the user map pairs with a local name is left out here too.
    for (const NssUser& user :
         {kBob, kAlice, NssUser{"carol@example.com", 1002, 1002, "", "/", "/bin/sh"}}) {
      layout.cache(user);
    }
    if (stopped) daemon.stop();

    auto users = fetch_user_list(layout.paths());
    ASSERT_EQ(users.outcome, Outcome::Success);
    std::vector<PasswdEntry> entries = entries_of(*users.record);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.uid < b.uid; });
    EXPECT_EQ(entries, (std::vector<PasswdEntry>{kAliceEntry, kBobEntry}));
    auto shadow = fetch_shadow_list(layout.paths());
    ASSERT_EQ(shadow.outcome, Outcome::Success);
    EXPECT_EQ(shadow.record->size(), 2u);
  }
}

TEST_F(EnumerationFetch, NoDaemonAndNoCacheIsAnEmptyList) {
  daemon_.stop();
  layout_.block_cache();
  const auto users = fetch_user_list(layout_.paths());
  // With neither source the result is still a success holding an empty list, so an enumeration
  // ends at once instead of reporting the service as unavailable.
  ASSERT_EQ(users.outcome, Outcome::Success);
  EXPECT_TRUE(users.record->empty());
  const auto shadow = fetch_shadow_list(layout_.paths());
  ASSERT_EQ(shadow.outcome, Outcome::Success);
  EXPECT_TRUE(shadow.record->empty());
}

TEST_F(EnumerationFetch, Groups) {
  const auto groups = fetch_group_list(layout_.paths());
  ASSERT_EQ(groups.outcome, Outcome::Success);
  // Member names are shortened by the same rule as user names, and a group without members is
  // kept.
  EXPECT_EQ(*groups.record,
            (std::vector<GroupEntry>{{"staff", "x", 5000, {"bob", "alice@other.org"}},
                                     {"wheel", "x", 5001, {}}}));
  EXPECT_EQ(daemon_.requests().at(0).text, R"("NssGroups")");

  // An unreadable answer gives an empty list with success, whereas a daemon that cannot be
  // reached, as below, gives Unavail.
  StandinDaemon garbage(kDirectory, {"--garbage"});
  NssLayout garbage_layout(garbage.socket_path());
  const auto empty = fetch_group_list(garbage_layout.paths());
  ASSERT_EQ(empty.outcome, Outcome::Success);
  EXPECT_TRUE(empty.record->empty());

  // Groups are never read from the cache: without the daemon there is no list at all.
  layout_.cache(kBob);
  daemon_.stop();
  // The user list gives an empty success when the daemon is down and the cache is blocked; groups
  // give Unavail instead, even with a filled cache.
  EXPECT_EQ(fetch_group_list(layout_.paths()).outcome, Outcome::Unavail);
}

// Lists longer than the pieces they are held in while records are built, answered by the daemon
// in small pieces so that users and groups complete across reads.
class LongLists : public ::testing::Test {
 protected:
  static constexpr int kCount = 9000;  // about 1 MB of records: several blocks of the lists

  // User i has uid i, which lets a test work out the expected record from its position.
  static std::string user_text(int i) {
    const std::string n = std::to_string(i);
    return R"({"name":"u)" + n + R"(@example.com","uid":)" + n + R"(,"gid":7,"gecos":"User )" + n +
           R"(","homedir":"/home/a-rather-long-home-directory-name/u)" + n +
           R"(","shell":"/bin/sh"})";
  }
  // The caller supplies the end of the JSON: "]}" completes the answer, and other endings damage
  // it only after 9000 good users.
  static std::string users_answer(const std::string& after_last) {
    std::string text = R"({"NssAccounts":[)";
    for (int i = 1; i <= kCount; ++i) text += user_text(i) + ",";
    // Drops the last comma, so an ending that adds another record must begin with its own.
    text.pop_back();
    return text + after_last;
  }
  static std::string groups_answer(const std::string& after_last) {
    std::string text = R"({"NssGroups":[)";
    for (int i = 1; i <= kCount; ++i) {
      const std::string n = std::to_string(i);
      text += R"({"name":"g)" + n + R"(@example.com","gid":)" + n + R"(,"members":["u)" + n +
              R"(@example.com"]},)";
    }
    text.pop_back();
    return text + after_last;
  }

  // The daemon answers every request with the text.
  void serve(const std::string& answer, const char* misbehaviour = nullptr) {
    std::vector<std::string> switches{"--raw-file", files_.write("answer.json", answer),
                                      "--chunk-size", "1000"};
    if (misbehaviour != nullptr) switches.emplace_back(misbehaviour);
    // Replaces the daemon first and then the layout, which needs the new socket path. A test may
    // therefore serve several answers in turn.
    daemon_ = std::make_unique<StandinDaemon>("{}", switches);
    // A limit of 20 s instead of 2: a sanitizer build on a busy machine may take longer than 2 s
    // for these answers, and the time limit is not what these tests are about.
    layout_ = std::make_unique<NssLayout>(daemon_->socket_path(),
                                          "domains = example.com\nconnection_timeout = 10\n");
    // u4096, paired, is left out and the rest closes up.
    layout_->write_user_map("local4096: u4096@example.com\n");
    // Bob is in none of the long answers, so finding him in a list shows that it came from the
    // cache.
    layout_->cache(kBob);
  }

  // Declared first and so destroyed last: the answer file outlives the daemon that was told to
  // serve it.
  TempDir files_;
  std::unique_ptr<StandinDaemon> daemon_;
  std::unique_ptr<NssLayout> layout_;
};

TEST_F(LongLists, UsersKeepTheirOrderAcrossPiecesAndAreAllStored) {
  serve(users_answer("]}"));
  const auto users = fetch_user_list(layout_->paths());
  ASSERT_EQ(users.outcome, Outcome::Success);
  ASSERT_EQ(users.record->size(), std::size_t{kCount - 1});
  const std::vector<PasswdEntry> entries = entries_of(*users.record);
  for (int i = 1, at = 0; i <= kCount; ++i) {
    if (i == 4096) continue;
    const PasswdEntry& entry = entries[at++];
    const std::string n = std::to_string(i);
    ASSERT_EQ(entry, (PasswdEntry{"u" + n, "x", static_cast<std::uint32_t>(i), 7, "User " + n,
                                  "/home/a-rather-long-home-directory-name/u" + n, "/bin/sh"}));
  }
  const auto shadow = fetch_shadow_list(layout_->paths());
  ASSERT_EQ(shadow.outcome, Outcome::Success);
  EXPECT_EQ(shadow.record->size(), std::size_t{kCount - 1});
  EXPECT_EQ((*shadow.record)[kCount - 2].name, "u" + std::to_string(kCount));

  if (getuid() != 0) GTEST_SKIP() << "only root processes write the cache";
  EXPECT_EQ(layout_->cached_users().size(), std::size_t{kCount});  // bob and all but the paired one
}

// An answer that fails after thousands of good users gives none of them: the cache answers, and
// nothing of the failed answer is stored.
TEST_F(LongLists, AnAnswerThatFailsLateGivesNoneOfItsUsers) {
  const struct {
    const char* name;
    std::string after_last;
    const char* misbehaviour;
  } rows[] = {
      {"bad last user", R"(,{"name":"late@example.com","uid":-1}]})", nullptr},
      {"second member", R"(],"Ok":null})", nullptr},
      {"trailing value", R"(]}{"Ok":null})", nullptr},
      {"connection closed halfway", "]}", "--close-midway"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    serve(users_answer(row.after_last), row.misbehaviour);
    const auto users = fetch_user_list(layout_->paths());
    ASSERT_EQ(users.outcome, Outcome::Success);
    ASSERT_EQ(users.record->size(), 1u);
    EXPECT_EQ(entries_of(*users.record).front(), kBobEntry);
    if (getuid() == 0) {
      const auto cached = layout_->cached_users();
      ASSERT_EQ(cached.size(), 1u);
      EXPECT_EQ(cached.front(), kBob);
    }
  }
}

TEST_F(LongLists, GroupsKeepTheirOrderAndALateFailureGivesNone) {
  serve(groups_answer("]}"));
  const auto groups = fetch_group_list(layout_->paths());
  ASSERT_EQ(groups.outcome, Outcome::Success);
  ASSERT_EQ(groups.record->size(), std::size_t{kCount});
  // Looks at the first and last group and at both sides of 4096. No group is left out, so group i
  // is at index i - 1.
  for (int i : {1, 4096, 4097, kCount}) {
    const std::string n = std::to_string(i);
    // Group 4096 still names u4096 as its member: the user map pairing removes that account from
    // the user list but not from groups.
    EXPECT_EQ((*groups.record)[i - 1],
              (GroupEntry{"g" + n, "x", static_cast<std::uint32_t>(i), {"u" + n}}));
  }

  // The last group has no members key, which spoils the whole answer. Groups have no cache to fall
  // back on, so the list is empty.
  serve(groups_answer(R"(,{"name":"late","gid":1}]})"));
  const auto failed = fetch_group_list(layout_->paths());
  ASSERT_EQ(failed.outcome, Outcome::Success);
  EXPECT_TRUE(failed.record->empty());
}

}  // namespace
}  // namespace korvanthel
