// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enumeration_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvanthel {
namespace {

// Each get presets the error value to this, so a test can tell an untouched value from a written 0
// or ERANGE.
constexpr int kErrnoSentinel = 9999;

using Fetched = LookupResult<std::vector<PasswdEntry>>;

PasswdEntry user(const std::string& name) { return {name, "x", 1000, 1000, "", "/", "/bin/sh"}; }

// The general form has no body, so a list type without its own specialization fails at link time
// instead of getting a wrong conversion.
template <class List>
List list_of(const std::vector<PasswdEntry>& users);
template <>
std::vector<PasswdEntry> list_of(const std::vector<PasswdEntry>& users) {
  return users;
}
template <>
PasswdList list_of(const std::vector<PasswdEntry>& users) {
  PasswdList list;
  for (const PasswdEntry& entry : users) {
    // The compact list is given no password field, so nothing in these tests may depend on that
    // value surviving.
    list.push_back({entry.name, entry.uid, entry.gid, entry.gecos, entry.dir, entry.shell});
  }
  return list;
}

// Drives one cursor through the entry-point calls, with a roomy buffer unless told otherwise;
// once over a list of records and once over the compact list the module keeps.
template <class List>
class UserEnumeration : public ::testing::Test {
 protected:
  using Listed = LookupResult<List>;

  nss_status set(std::vector<PasswdEntry> users) {
    return run_set_call(cursor_, [&] { return Listed::success(list_of<List>(users)); });
  }
  // Pairs the outcome with no record at all. Even Outcome::Success then carries no list, a case
  // the failure table below uses.
  nss_status set_failing(Outcome outcome) {
    return run_set_call(cursor_, [&] { return Listed{outcome, {}}; });
  }
  // The buffer is refilled and entry_ cleared before each call, so got() cannot show a name left
  // by an earlier one. A name is good only until the next get. The extra byte keeps data() valid
  // even for a buflen of 0.
  nss_status get(std::size_t buflen = 256) {
    buffer_.assign(buflen + 1, 'Z');
    err_ = kErrnoSentinel;
    entry_ = {};
    return run_get_call(cursor_, &entry_, buffer_.data(), buflen, &err_);
  }
  // A failed get leaves the cleared null name in place, and building a string from null would be
  // undefined.
  std::string got() const { return entry_.pw_name == nullptr ? "" : entry_.pw_name; }

  EnumerationCursor<PasswdEntry, List> cursor_;
  std::vector<char> buffer_;
  struct passwd entry_ {};
  int err_ = kErrnoSentinel;
};

using ListKinds = ::testing::Types<std::vector<PasswdEntry>, PasswdList>;
TYPED_TEST_SUITE(UserEnumeration, ListKinds);

TYPED_TEST(UserEnumeration, WalksTheListThenReportsItsEnd) {
  // Without a set call there is no list, which is UNAVAIL, and the caller's error value stays as
  // it was.
  EXPECT_EQ(this->get(), NSS_STATUS_UNAVAIL);
  EXPECT_EQ(this->err_, kErrnoSentinel);

  ASSERT_EQ(this->set({user("ann"), user("bob")}), NSS_STATUS_SUCCESS);
  for (const char* name : {"ann", "bob"}) {
    ASSERT_EQ(this->get(), NSS_STATUS_SUCCESS);
    EXPECT_EQ(this->got(), name);
    EXPECT_EQ(this->err_, 0);
  }
  // The end is a lasting state: repeated calls keep answering NOTFOUND, neither wrapping around
  // nor writing the error value.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(this->get(), NSS_STATUS_NOTFOUND);
    EXPECT_EQ(this->err_, kErrnoSentinel);
  }

  // Ending drops the list, so the next get says UNAVAIL again and not NOTFOUND. Ending twice still
  // succeeds.
  EXPECT_EQ(run_end_call(this->cursor_), NSS_STATUS_SUCCESS);
  EXPECT_EQ(this->get(), NSS_STATUS_UNAVAIL);
  EXPECT_EQ(run_end_call(this->cursor_), NSS_STATUS_SUCCESS);
}

TYPED_TEST(UserEnumeration, AnEntryThatDidNotFitIsHandedOutAgain) {
  ASSERT_EQ(this->set({user("ann"), user("bartholomew")}), NSS_STATUS_SUCCESS);
  ASSERT_EQ(this->get(), NSS_STATUS_SUCCESS);
  EXPECT_EQ(this->got(), "ann");
  // The name alone takes 12 bytes with its terminator, so 10 cannot do. The position must stay
  // put, or the caller's retry with a larger buffer would skip this user.
  EXPECT_EQ(this->get(10), NSS_STATUS_TRYAGAIN);
  EXPECT_EQ(this->err_, ERANGE);
  EXPECT_EQ(this->get(10), NSS_STATUS_TRYAGAIN);
  ASSERT_EQ(this->get(), NSS_STATUS_SUCCESS);
  EXPECT_EQ(this->got(), "bartholomew");
  EXPECT_EQ(this->get(), NSS_STATUS_NOTFOUND);
}

TYPED_TEST(UserEnumeration, OnlyASuccessfulSetReplacesTheList) {
  ASSERT_EQ(this->set({user("ann"), user("bob"), user("cy")}), NSS_STATUS_SUCCESS);
  // Takes ann, so the position is in the middle of the list and a failed set that rewound it would
  // show up as ann again.
  ASSERT_EQ(this->get(), NSS_STATUS_SUCCESS);

  struct Row {
    Outcome outcome;
    nss_status status;
  };
  // Each outcome maps to the status of the same name except the last: success with no record must
  // count as UNAVAIL, as there is nothing to enumerate.
  static const Row failures[] = {{Outcome::Unavail, NSS_STATUS_UNAVAIL},
                                 {Outcome::NotFound, NSS_STATUS_NOTFOUND},
                                 {Outcome::TryAgain, NSS_STATUS_TRYAGAIN},
                                 {Outcome::Return, NSS_STATUS_RETURN},
                                 {Outcome::Success, NSS_STATUS_UNAVAIL}};  // without a list
  for (const Row& row : failures) {
    SCOPED_TRACE(static_cast<int>(row.outcome));
    EXPECT_EQ(this->set_failing(row.outcome), row.status);
  }
  // The old list is still served from where it stood.
  ASSERT_EQ(this->get(), NSS_STATUS_SUCCESS);
  EXPECT_EQ(this->got(), "bob");

  // A new list starts from its first entry; an empty one ends at once.
  ASSERT_EQ(this->set({user("dee")}), NSS_STATUS_SUCCESS);
  ASSERT_EQ(this->get(), NSS_STATUS_SUCCESS);
  EXPECT_EQ(this->got(), "dee");
  // An empty list differs from no list: get answers NOTFOUND here, but UNAVAIL before any set.
  ASSERT_EQ(this->set({}), NSS_STATUS_SUCCESS);
  EXPECT_EQ(this->get(), NSS_STATUS_NOTFOUND);
}

TEST(GroupEnumeration, AGroupThatDidNotFitIsHandedOutAgain) {
  EnumerationCursor<GroupEntry> cursor;
  std::vector<GroupEntry> groups = {{"staff", "x", 50, {"a", "bc"}}, {"wheel", "x", 10, {}}};
  auto fetch = [&] { return LookupResult<std::vector<GroupEntry>>::success(groups); };
  ASSERT_EQ(run_set_call(cursor, fetch), NSS_STATUS_SUCCESS);
  // With 8-byte pointers staff needs exactly 37 bytes: three member pointers including the closing
  // null make 24, and the strings staff, x, a and bc with their terminators make 6 + 2 + 2 + 3 =
  // 13. One byte less must give ERANGE.
  std::vector<char> buffer(37);
  struct group g {};
  int err = 0;
  EXPECT_EQ(run_get_call(cursor, &g, buffer.data(), 36, &err), NSS_STATUS_TRYAGAIN);
  EXPECT_EQ(err, ERANGE);
  ASSERT_EQ(run_get_call(cursor, &g, buffer.data(), 37, &err), NSS_STATUS_SUCCESS);
  EXPECT_STREQ(g.gr_name, "staff");
  // Getting wheel here shows that the failed call did not advance the position and the successful
  // one moved it by one.
  ASSERT_EQ(run_get_call(cursor, &g, buffer.data(), 37, &err), NSS_STATUS_SUCCESS);
  EXPECT_STREQ(g.gr_name, "wheel");
}

// Threads of one enumeration share one position: every entry goes to exactly one caller.
TEST(UserEnumerationThreads, EachEntryIsHandedOutOnce) {
  constexpr int kUsers = 2000;
  constexpr int kThreads = 4;
  std::vector<PasswdEntry> users;
  for (int i = 0; i < kUsers; ++i) users.push_back(user("u" + std::to_string(i)));
  EnumerationCursor<PasswdEntry> cursor;
  ASSERT_EQ(run_set_call(cursor, [&] { return Fetched::success(users); }), NSS_STATUS_SUCCESS);

  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own vector, so these need no lock. The reference is bound
    // while t still has this thread's value, and seen is never resized afterwards.
    threads.emplace_back([&cursor, &mine = seen[t]] {
      char buffer[64];
      struct passwd p {};
      int err = 0;
      // Any status but success ends the loop, so the buffer must hold every entry: a TRYAGAIN
      // would stop a thread early.
      while (run_get_call(cursor, &p, buffer, sizeof buffer, &err) == NSS_STATUS_SUCCESS) {
        // Copies the name before the next call overwrites the buffer.
        mine.emplace_back(p.pw_name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // A multiset keeps duplicates. The total alone could hide one lost entry behind one handed out
  // twice, so each name is counted as well.
  std::multiset<std::string> all;
  for (const auto& mine : seen) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kUsers));
  for (const PasswdEntry& u : users) EXPECT_EQ(all.count(u.name), 1u) << u.name;
}

}  // namespace
}  // namespace korvanthel
