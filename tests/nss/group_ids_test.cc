// SPDX-License-Identifier: LGPL-2.1-or-later
#include "group_ids.h"

#include <nss.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace korvanthel {
namespace {

// Start value of err in these tests. It lets a check tell a value that was left alone, as after a
// successful append, from one that was set to EINVAL or ENOMEM by a failure.
constexpr int kErrnoSentinel = 9999;

// A caller's initgroups array: heap memory of the C allocator, as the C library hands it over.
class CallerArray {
 public:
  // The capacity must be at least used.size(), since the copy below takes every used gid. A
  // capacity of 0 leaves groups null, which is how an array without memory looks to
  // append_group_ids.
  CallerArray(std::vector<gid_t> used, long capacity)
      : start(static_cast<long>(used.size())), size(capacity) {
    if (capacity > 0) {
      groups = static_cast<gid_t*>(std::malloc(static_cast<std::size_t>(capacity) * sizeof(gid_t)));
      // An empty vector may have a null data(), which memcpy must not be given even for zero
      // bytes.
      if (!used.empty()) std::memcpy(groups, used.data(), used.size() * sizeof(gid_t));
    }
  }
  // Frees the pointer as it stands at the end: append_group_ids gets &groups and may have put a
  // larger block there. free pairs with malloc and ignores null.
  ~CallerArray() { std::free(groups); }
  CallerArray(const CallerArray&) = delete;
  CallerArray& operator=(const CallerArray&) = delete;

  // The braces still pick the vector's range constructor, because a pointer does not convert to
  // gid_t. With groups null and start 0 the range is empty.
  std::vector<gid_t> used() const { return {groups, groups + start}; }

  // Number of filled entries, and so the index of the next free one. Like size, it counts gids,
  // not bytes.
  long start;
  long size;
  gid_t* groups = nullptr;
};

struct AppendRow {
  const char* name;
  std::vector<gid_t> used;
  long capacity;
  // Cap on the total number of entries, those already present included; 0 means no cap. With {1,
  // 2, 3} in place, a limit of 5 leaves room for two more.
  long limit;
  std::vector<gid_t> gids;
  long appended;
  std::vector<gid_t> after;
  long size_after;
};

// In the first row 5 is the primary gid, 10 and 20 are present and the second 30 is a repeat, so
// only 30 and 40 are added. They fill the four slots exactly and the size stays 4.
TEST(AppendGroupIds, AppendsNewGidsAndGrowsTheArray) {
  constexpr gid_t kPrimary = 5;
  const AppendRow rows[] = {
      {"skips the primary gid, gids already present and repeats",
       {10, 20},
       4,
       0,
       {5, 10, 30, 30, 20, 40},
       2,
       {10, 20, 30, 40},
       4},
      {"a full array of 3 grows to 16", {1, 2, 3}, 3, 0, {4}, 1, {1, 2, 3, 4}, 16},
      {"growth is capped by the limit", {1, 2, 3}, 3, 5, {4, 6, 7, 8}, 2, {1, 2, 3, 4, 6}, 5},
      {"a limit above the growth does not raise it", {1, 2, 3}, 3, 100, {4}, 1, {1, 2, 3, 4}, 16},
      {"a limit already reached appends nothing", {1, 2, 3}, 8, 2, {4, 6}, 0, {1, 2, 3}, 8},
      {"a large array doubles",
       std::vector<gid_t>(20, 1),
       20,
       0,
       {2},
       1,
       [] {
         // The twenty equal gids stay as they are: repeats are dropped from the incoming list, not
         // from what the caller already had.
         std::vector<gid_t> v(20, 1);
         v.push_back(2);
         return v;
       }(),
       40},
      {"doubling to exactly 16 gives 16",
       std::vector<gid_t>(8, 1),
       8,
       0,
       {2},
       1,
       [] {
         std::vector<gid_t> v(8, 1);
         v.push_back(2);
         return v;
       }(),
       16},
      {"an empty array without memory", {}, 0, 0, {7, 8}, 2, {7, 8}, 16},
      {"only the primary gid appends nothing", {1}, 1, 0, {5}, 0, {1}, 1},
      {"an empty list appends nothing", {1}, 1, 0, {}, 0, {1}, 1},
  };
  for (const AppendRow& row : rows) {
    SCOPED_TRACE(row.name);
    CallerArray array(row.used, row.capacity);
    int err = kErrnoSentinel;
    AppendOutcome outcome = append_group_ids(row.gids, kPrimary, &array.start, &array.size,
                                             &array.groups, row.limit, &err);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.appended, row.appended);
    EXPECT_EQ(array.used(), row.after);
    EXPECT_EQ(array.size, row.size_after);
    // Success must not write the caller's errno value, not even a 0.
    EXPECT_EQ(err, kErrnoSentinel);
  }
}

TEST(AppendGroupIds, OrderAndRepeats) {
  constexpr gid_t kPrimary = 5;
  // The largest 32-bit gid. Together with 0 it shows that neither end of the range is taken for a
  // marker such as "empty slot".
  constexpr gid_t kTop = 4294967295u;
  const AppendRow rows[] = {
      {"the list's order is kept, not sorted", {}, 0, 0, {30, 10, 20}, 3, {30, 10, 20}, 16},
      {"a repeat keeps the first place", {}, 0, 0, {7, 3, 7, 9, 3}, 3, {7, 3, 9}, 16},
      {"repeats of a gid present before", {3, 3}, 2, 0, {3, 4, 3}, 1, {3, 3, 4}, 16},
      {"the primary gid already in the array", {5}, 1, 0, {5, 6, 5}, 1, {5, 6}, 16},
      {"the ends of the gid range", {}, 0, 0, {kTop, 0, kTop, 0}, 2, {kTop, 0}, 16},
      {"repeats do not count against the limit", {1}, 1, 3, {2, 2, 1, 2, 3, 4}, 2, {1, 2, 3}, 3},
      {"a repeat after the limit is reached changes nothing", {1}, 1, 2, {2, 2, 3}, 1, {1, 2}, 2},
  };
  for (const AppendRow& row : rows) {
    SCOPED_TRACE(row.name);
    CallerArray array(row.used, row.capacity);
    int err = kErrnoSentinel;
    AppendOutcome outcome = append_group_ids(row.gids, kPrimary, &array.start, &array.size,
                                             &array.groups, row.limit, &err);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.appended, row.appended);
    EXPECT_EQ(array.used(), row.after);
    EXPECT_EQ(array.size, row.size_after);
  }
}

// The rule as it reads: each gid checked against the array built so far.
std::vector<gid_t> appended_one_by_one(const std::vector<gid_t>& used,
                                       const std::vector<gid_t>& gids, gid_t primary, long limit) {
  std::vector<gid_t> array = used;
  // Number of gids that may still be added, or -1 for no limit. The max keeps it from going
  // negative when the array is already past the limit: 3 used with limit 2 gives 3 - 3 = 0, while
  // 1 used with limit 3 gives 2.
  const long cap =
      limit > 0 ? std::max(static_cast<long>(used.size()), limit) - static_cast<long>(used.size())
                : -1;
  long appended = 0;
  for (gid_t gid : gids) {
    if (gid == primary || std::find(array.begin(), array.end(), gid) != array.end()) continue;
    if (cap >= 0 && appended >= cap) break;
    array.push_back(gid);
    ++appended;
  }
  return array;
}

TEST(AppendGroupIds, SameArrayAsCheckingEachGidInTurn) {
  // A fixed seed gives the same rounds on each run, so a failure reported for a round can be
  // repeated.
  std::mt19937 random(15);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Small ranges make repeats, of each other and of the array's own gids, frequent.
    const gid_t range = 1 + random() % 40;
    std::vector<gid_t> used(random() % 6);
    for (gid_t& gid : used) gid = random() % range;
    std::vector<gid_t> gids(random() % 60);
    for (gid_t& gid : gids) gid = random() % range;
    const gid_t primary = random() % range;
    // About a third of the rounds have no limit. The others draw 0 to 29, which can fall below the
    // number of gids already used and so covers a limit that is passed from the start.
    const long limit = static_cast<long>(random() % 3 == 0 ? 0 : random() % 30);
    // Zero to three spare slots, never fewer than the used gids need. With no used gids and no
    // spare slot the array starts as a null pointer.
    const long capacity = static_cast<long>(used.size() + random() % 4);

    CallerArray array(used, capacity);
    int err = kErrnoSentinel;
    AppendOutcome outcome =
        append_group_ids(gids, primary, &array.start, &array.size, &array.groups, limit, &err);
    ASSERT_TRUE(outcome.ok);
    const std::vector<gid_t> expected = appended_one_by_one(used, gids, primary, limit);
    EXPECT_EQ(array.used(), expected);
    // The expected array starts with the used gids, so the difference in length is the number
    // appended.
    EXPECT_EQ(outcome.appended, static_cast<long>(expected.size() - used.size()));
  }
}

TEST(AppendGroupIds, InconsistentArraysAreRejectedUntouched) {
  struct Row {
    const char* name;
    long start;
    long size;
    bool with_memory;
  };
  static const Row rows[] = {
      {"negative start", -1, 4, true},
      {"negative size", 0, -1, true},
      {"start beyond size", 5, 4, true},
      {"a capacity without memory", 0, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stack memory, which must never reach realloc or free. The rows depend on the bad start, size
    // or pointer being rejected before any growth is tried.
    gid_t storage[4] = {1, 2, 3, 4};
    gid_t* groups = row.with_memory ? storage : nullptr;
    long start = row.start;
    long size = row.size;
    int err = kErrnoSentinel;
    AppendOutcome outcome = append_group_ids({9}, 5, &start, &size, &groups, 0, &err);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.status, NSS_STATUS_UNAVAIL);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(start, row.start);
    EXPECT_EQ(size, row.size);
    EXPECT_EQ(groups, row.with_memory ? storage : nullptr);
    EXPECT_EQ(storage[0], 1u);
  }
}

// The new capacity is double the size but at least 16, stops at LONG_MAX instead of overflowing,
// and is then cut to a positive limit. Size 9 gives 18, and size 40 with limit 50 gives 50 rather
// than 80. The last row shows that the result can be smaller than the size, so a caller can't take
// it as proof of growth.
TEST(AppendGroupIds, GrownCapacity) {
  struct Row {
    long size;
    long limit;
    long capacity;
  };
  static const Row rows[] = {
      {0, 0, 16},
      {8, 0, 16},
      {9, 0, 18},
      {3, 5, 5},
      {3, -1, 16},
      {40, 50, 50},
      {LONG_MAX / 2, 0, LONG_MAX - 1},
      {LONG_MAX / 2 + 1, 0, LONG_MAX},
      {LONG_MAX, 7, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.size << " limit " << row.limit);
    EXPECT_EQ(grown_capacity(row.size, row.limit), row.capacity);
  }
}

// Global because refuse is passed as a plain function pointer and can't carry state of its own.
std::size_t g_requested_bytes = 0;

// Has realloc's signature and fails as realloc does: it returns null and leaves the old block
// allocated, so the array still owns it.
void* refuse(void*, std::size_t bytes) {
  g_requested_bytes = bytes;
  return nullptr;
}

TEST(AppendGroupIds, FailedGrowthKeepsWhatWasAppended) {
  // Slot 15 is free, so 100 lands there and 101 needs the array to grow.
  std::vector<gid_t> used(15);
  // Gids 1000 to 1014 match neither the new gids nor the primary one, so nothing is skipped as a
  // repeat.
  for (gid_t g = 0; g < 15; ++g) used[g] = 1000 + g;
  CallerArray array(used, 16);
  gid_t* const before = array.groups;
  int err = kErrnoSentinel;
  g_requested_bytes = 0;
  AppendOutcome outcome = append_group_ids({100, 101, 102}, 5, &array.start, &array.size,
                                           &array.groups, 0, &err, &refuse);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.status, NSS_STATUS_TRYAGAIN);
  EXPECT_EQ(err, ENOMEM);
  // The request is for the whole doubled array, 2 * 16 entries, not just for the added part.
  EXPECT_EQ(g_requested_bytes, 32 * sizeof(gid_t));
  EXPECT_EQ(array.start, 16);
  EXPECT_EQ(array.size, 16);
  // The old pointer must survive the failure, since the array's destructor frees whatever is
  // stored here.
  EXPECT_EQ(array.groups, before);
  EXPECT_EQ(array.groups[15], 100u);
}

}  // namespace
}  // namespace korvanthel
