// SPDX-License-Identifier: LGPL-2.1-or-later
#include "user_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_entries.h"

namespace korvanthel {
namespace {

using testing::entries_of;

// Fields of every length class of the length encoding (one, two and three bytes), empty ones,
// bytes of every value, and a record larger than a whole block.
std::vector<NssUser> awkward_users() {
  // Starts with a NUL, so a field handled as a C string would come back empty; at 256 bytes its
  // length also needs more than one byte.
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  // The lengths sit on both sides of each step of the encoding: 127 and 128 around 2^7, 16383 and
  // 16384 around 2^14. The tests rely on the order too: they use positions 1 and 5 by number and
  // expect "last" at the end.
  return {
      {"", 0, 0, "", "", ""},
      {"a@example.com", 4294967295u, 1, "A", "/home/a", "/bin/sh"},
      {std::string(127, 'n'), 7, 8, std::string(128, 'g'), std::string(16383, 'h'),
       std::string(16384, 's')},
      {every_byte, 1000, 1000, every_byte, "/", "/bin/bash"},
      {"huge", 2, 3, std::string(600000, 'x'), "/home/huge", "/bin/sh"},
      {"last", 9, 9, "Last", "/home/last", "/bin/zsh"},
  };
}

bool same(const UserView& view, const NssUser& user) {
  return view.name == user.name && view.uid == user.uid && view.gid == user.gid &&
         view.gecos == user.gecos && view.homedir == user.homedir && view.shell == user.shell;
}

TEST(ReceivedUsers, GivesBackEveryUserInOrderAndDrainsToEmpty) {
  const std::vector<NssUser> users = awkward_users();
  ReceivedUsers received;
  // Enough small users between the awkward ones that they span several blocks.
  std::vector<NssUser> all;
  for (int round = 0; round < 3000; ++round) {
    for (const NssUser& user : users) all.push_back(user);
    // Rounds 0 to 2 keep all six users, later ones drop the last four again (24 - 6 + 2 = 20 after
    // round 3), which makes 18 + 2997 * 2 = 6012 users.
    if (round > 2) all.resize(all.size() - users.size() + 2);  // mostly the two small ones
  }
  for (const NssUser& user : all) received.add(view_of(user));
  ASSERT_EQ(received.size(), all.size());

  std::size_t seen = 0;
  received.for_each([&](const UserView& user) {
    EXPECT_TRUE(same(user, all[seen])) << "user " << seen;
    return ++seen < 5;  // stops when told to
  });
  // The fifth call returned false, and a sixth would have raised the count.
  EXPECT_EQ(seen, 5u);

  seen = 0;
  received.drain([&](const UserView& user) { EXPECT_TRUE(same(user, all[seen++])); });
  EXPECT_EQ(seen, all.size());
  EXPECT_EQ(received.size(), 0u);
  // An emptied list must not call back at all; the comma gives the lambda its bool result after
  // ADD_FAILURE, which yields none.
  received.for_each([&](const UserView&) { return ADD_FAILURE(), false; });

  // Usable again after a drain or a clear.
  received.add(view_of(users[1]));
  received.clear();
  received.add(view_of(users[5]));
  received.drain([&](const UserView& user) { EXPECT_TRUE(same(user, users[5])); });
}

TEST(PasswdList, HoldsEntriesByPositionWithPasswordX) {
  PasswdList list;
  EXPECT_TRUE(list.empty());
  const std::vector<NssUser> users = awkward_users();
  for (const NssUser& user : users) list.push_back(view_of(user));
  ASSERT_EQ(list.size(), users.size());
  // Read from the back, so that an entry is found by its position and not by what was read before
  // it; testing i before the decrement ends the unsigned loop at 0.
  for (std::size_t i = users.size(); i-- > 0;) {
    SCOPED_TRACE(i);
    const PasswdView entry = list[i];
    EXPECT_EQ(entry.name, users[i].name);
    EXPECT_EQ(entry.passwd, "x");
    EXPECT_EQ(entry.uid, users[i].uid);
    EXPECT_EQ(entry.gid, users[i].gid);
    EXPECT_EQ(entry.gecos, users[i].gecos);
    EXPECT_EQ(entry.dir, users[i].homedir);
    EXPECT_EQ(entry.shell, users[i].shell);
  }
  const std::vector<PasswdEntry> entries = entries_of(list);
  ASSERT_EQ(entries.size(), users.size());
  EXPECT_EQ(entries[1],
            (PasswdEntry{"a@example.com", "x", 4294967295u, 1, "A", "/home/a", "/bin/sh"}));
}

TEST(ShadowList, HoldsNamesWithTheConstantAgeingFields) {
  ShadowList list;
  const std::vector<NssUser> users = awkward_users();
  for (const NssUser& user : users) list.push_back(user.name);
  ASSERT_EQ(list.size(), users.size());
  for (std::size_t i = 0; i < users.size(); ++i) {
    // A default ShadowEntry carries the constant fields, so only the name differs from one user to
    // the next.
    ShadowEntry expected;
    expected.name = users[i].name;
    EXPECT_EQ(list[i], expected);
  }
  EXPECT_EQ(entries_of(list).back().name, "last");
}

}  // namespace
}  // namespace korvanthel
