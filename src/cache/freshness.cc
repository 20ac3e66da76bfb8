// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cache/freshness.h"

namespace korvanthel {
namespace {

// Turns the freshness rule's numbers into text: the window in whole hours, and a sentence on one
// cached row. The sentence is built in two parts, first the row's age or its lead over the clock,
// then a verdict that takes is_fresh_time's answer, so the window and tolerance are not compared
// again here.
constexpr std::int64_t kSecondsPerHour = 3600;
static_assert(CACHE_FRESHNESS_SECONDS % kSecondsPerHour == 0,
              "the texts give the window in whole hours");

std::string window_hours() { return std::to_string(CACHE_FRESHNESS_SECONDS / kSecondsPerHour); }

}  // namespace

std::string freshness_window_abbreviated() { return window_hours() + " h"; }
std::string freshness_window_in_words() { return window_hours() + " hours"; }

std::string describe_row(std::optional<std::int64_t> last_updated, std::int64_t now, bool readable,
                         RowWording wording) {
  const bool trace = wording == RowWording::kTrace;
  if (!last_updated)
    return trace ? "a row without a valid time: ignored" : "no valid time: ignored";
  const std::int64_t written = *last_updated;
  // A row written exactly at now is not ahead and reads as 0 s ago.
  const bool ahead = written > now;
  // Unsigned, so that no stored value can overflow the difference.
  const std::uint64_t distance =
      ahead ? static_cast<std::uint64_t>(written) - static_cast<std::uint64_t>(now)
            : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(written);
  std::string text;
  if (ahead && trace) {
    text = "a row dated " + std::to_string(distance) + " s in the future (rows count up to " +
           std::to_string(kCacheFutureToleranceSeconds) + " s ahead, for clocks a little off): ";
  } else if (ahead) {
    text = "dated in the future: ";
  } else {
    // The hours are rounded down: 7199 s reads as 1 h, and a row of 172801 s, already too old,
    // still reads as 48 h.
    text = (trace ? "a row written " : "written ") + std::to_string(distance) + " s ago (" +
           std::to_string(distance / kSecondsPerHour) + " h" +
           (trace ? "; rows count for " + freshness_window_abbreviated() : "") + "): ";
  }
  // Age is judged before readability, so a stale row with unreadable columns is reported only as
  // stale. A row 200 s ahead passes, being within the 300 s tolerance.
  if (!is_fresh_time(written, now)) {
    if (!ahead) return text + "too old, ignored";
    return text + (trace ? "ignored, and rewritten by the next store"
                         : "too far ahead (a clock that ran fast?), ignored until the next store "
                           "rewrites it");
  }
  if (!readable) return text + "unreadable, ignored";
  return text + (trace ? "fresh" : "counts");
}

}  // namespace korvanthel
