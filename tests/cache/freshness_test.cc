// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/freshness.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace korvanthel {
namespace {

// Both readers of a row's description, for every verdict the rule can give: the texts are what
// the lookup trace and korvanthel-check print, and scripts read them.
TEST(Freshness, RowDescriptions) {
  // A fixed time stands in for the clock, so that every age below is exact. The window's end is
  // kNow - 172800, which is 48 * 3600 s and still counts; one second more is too old, though its
  // hours, rounded down, still read 48.
  constexpr std::int64_t kNow = 1'700'000'000;
  // The two extreme times guard the arithmetic: LLONG_MIN lies 9223372038554775808 s before kNow,
  // which is more than a signed 64-bit integer holds, so a plain signed subtraction would
  // overflow.
  const struct {
    const char* name;
    std::optional<std::int64_t> last_updated;
    // Matters only for a row whose time would count. A row that is both too old and unreadable is
    // described as too old in both wordings.
    bool readable;
    const char* trace;
    const char* listing;
  } cases[] = {
      {"no valid time", std::nullopt, true, "a row without a valid time: ignored",
       "no valid time: ignored"},
      {"an hour old", kNow - 3600, true,
       "a row written 3600 s ago (1 h; rows count for 48 h): fresh",
       "written 3600 s ago (1 h): counts"},
      {"an hour old, unreadable", kNow - 3600, false,
       "a row written 3600 s ago (1 h; rows count for 48 h): unreadable, ignored",
       "written 3600 s ago (1 h): unreadable, ignored"},
      {"at the window's end", kNow - 172800, true,
       "a row written 172800 s ago (48 h; rows count for 48 h): fresh",
       "written 172800 s ago (48 h): counts"},
      {"a second older", kNow - 172801, true,
       "a row written 172801 s ago (48 h; rows count for 48 h): too old, ignored",
       "written 172801 s ago (48 h): too old, ignored"},
      {"too old and unreadable", kNow - 172801, false,
       "a row written 172801 s ago (48 h; rows count for 48 h): too old, ignored",
       "written 172801 s ago (48 h): too old, ignored"},
      {"the earliest time", LLONG_MIN, true,
       "a row written 9223372038554775808 s ago (2562047788487437 h; rows count for 48 h): too "
       "old, "
       "ignored",
       "written 9223372038554775808 s ago (2562047788487437 h): too old, ignored"},
      {"five minutes ahead", kNow + 300, true,
       "a row dated 300 s in the future (rows count up to 300 s ahead, for clocks a little off): "
       "fresh",
       "dated in the future: counts"},
      {"ahead, unreadable", kNow + 1, false,
       "a row dated 1 s in the future (rows count up to 300 s ahead, for clocks a little off): "
       "unreadable, ignored",
       "dated in the future: unreadable, ignored"},
      {"a second more", kNow + 301, true,
       "a row dated 301 s in the future (rows count up to 300 s ahead, for clocks a little off): "
       "ignored, and rewritten by the next store",
       "dated in the future: too far ahead (a clock that ran fast?), ignored until the next store "
       "rewrites it"},
      {"the latest time", LLONG_MAX, true,
       "a row dated 9223372035154775807 s in the future (rows count up to 300 s ahead, for clocks "
       "a little off): ignored, and rewritten by the next store",
       "dated in the future: too far ahead (a clock that ran fast?), ignored until the next store "
       "rewrites it"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Both wordings come from the same time and flag, so a verdict changed in one of them alone
    // fails here.
    EXPECT_EQ(describe_row(row.last_updated, kNow, row.readable, RowWording::kTrace), row.trace);
    EXPECT_EQ(describe_row(row.last_updated, kNow, row.readable, RowWording::kListing),
              row.listing);
    // Without a time there is nothing to pass to is_fresh_time, so the first case checks its texts
    // only.
    if (row.last_updated) {
      // Ties the text to the rule itself: the listing must end in ": counts" exactly when the time
      // is fresh and the row readable. is_fresh_time sees only the time, hence the extra term for
      // a row like "an hour old, unreadable".
      const bool counts = std::string(row.listing).ends_with(": counts");
      EXPECT_EQ(is_fresh_time(*row.last_updated, kNow) && row.readable, counts);
    }
  }
}

// The trace texts above spell out the same 48 h, so a change of the window has to be made in both
// tests.
TEST(Freshness, WindowTexts) {
  EXPECT_EQ(freshness_window_abbreviated(), "48 h");
  EXPECT_EQ(freshness_window_in_words(), "48 hours");
}

}  // namespace
}  // namespace korvanthel
