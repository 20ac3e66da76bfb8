// SPDX-License-Identifier: LGPL-2.1-or-later
// Appending group ids to the caller's initgroups array.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace korvanthel {

struct AppendOutcome {
  bool ok = false;
  long appended = 0;  // when ok
  int status = 0;     // nss_status when !ok (UNAVAIL or TRYAGAIN); errno already stored
};

// Skips the primary gid and gids already in the array, caps the total at limit (> 0), and grows
// the array with realloc. *start always ends up counting the gids in the array.
AppendOutcome append_group_ids(const std::vector<gid_t>& gids, gid_t primary, long* start,
                               long* size, gid_t** groupsp, long limit, int* errnop);

// The capacity the array grows to from size: doubled, at least 16, at most limit (> 0); a
// doubling that overflows counts as the largest long.
long grown_capacity(long size, long limit);

// The same with the array grown by realloc_fn instead of the C allocator's realloc, for tests.
using ReallocFunction = void* (*)(void* pointer, std::size_t bytes);
AppendOutcome append_group_ids(const std::vector<gid_t>& gids, gid_t primary, long* start,
                               long* size, gid_t** groupsp, long limit, int* errnop,
                               ReallocFunction realloc_fn);

}  // namespace korvanthel
