// SPDX-License-Identifier: LGPL-2.1-or-later
// How long a cached user counts, and how a row's age reads: the lookups' rule, and the words the
// lookup trace and korvanthel-check's listing use to explain it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvanthel {

// A row counts while it was written at most this long ago,
inline constexpr std::int64_t CACHE_FRESHNESS_SECONDS = 172800;
// and while it is dated no further ahead than this: a row from a clock that ran fast is not
// believed for ever, and the next store rewrites it.
inline constexpr std::int64_t kCacheFutureToleranceSeconds = 300;

// Whether a row written at last_updated counts at now. Inline: every row a list reads asks it.
constexpr bool is_fresh_time(std::int64_t last_updated, std::int64_t now) {
  // now - last_updated > window, rearranged so that no value can overflow.
  return last_updated >= now - CACHE_FRESHNESS_SECONDS &&
         last_updated <= now + kCacheFutureToleranceSeconds;
}

// The window in whole hours: "48 h", and spelled out, "48 hours".
std::string freshness_window_abbreviated();
std::string freshness_window_in_words();

// Who reads a row's description: the lookup trace, or the administrator's listing of the cache.
enum class RowWording { kTrace, kListing };

// How old a row written at last_updated (nothing: it holds no valid time) is at now, and whether
// lookups use it; readable: its other columns are of the types lookups accept. For a row of an
// hour ago, kTrace reads "a row written 3600 s ago (1 h; rows count for 48 h): fresh" and
// kListing "written 3600 s ago (1 h): counts".
std::string describe_row(std::optional<std::int64_t> last_updated, std::int64_t now, bool readable,
                         RowWording wording);

}  // namespace korvanthel
