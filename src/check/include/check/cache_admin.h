// SPDX-License-Identifier: LGPL-2.1-or-later
// The administrator's view of the user cache: the cached users with the age of each row and
// whether lookups still use it, and removing one user or all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvanthel::check {

struct CachedRow {
  std::string name;
  std::optional<std::uint32_t> uid;  // nothing when the stored value is no valid id
  std::optional<std::uint32_t> gid;
  std::optional<std::int64_t> last_updated;
  bool readable = false;  // every column of the type and range lookups accept
};

struct CacheListing {
  bool exists = false;          // no database: nothing is cached
  std::vector<CachedRow> rows;  // by name
};

// Every row of the cache at path, opened read-only; the error is the database's.
Result<CacheListing> read_cache(const std::string& path);
// Whether lookups use the row at time now: readable, and fresh by is_fresh_time.
bool row_counts(const CachedRow& row, std::int64_t now);

// Each returns the exit status: 0 done, 1 failed (not root, no such user, a database error).
// With json, the listing (or its error) is one JSON document on out.
int list_cache(const std::string& path, std::ostream& out, std::ostream& err, bool json = false);
int remove_cached_user(const std::string& path, const std::string& name, std::ostream& out,
                       std::ostream& err);
int remove_all_cached_users(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace korvanthel::check
