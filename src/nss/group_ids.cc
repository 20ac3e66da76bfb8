// SPDX-License-Identifier: LGPL-2.1-or-later
#include "group_ids.h"

#include <nss.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace korvanthel {

namespace {

constexpr long kLongMax = std::numeric_limits<long>::max();

AppendOutcome failure(nss_status status) { return {false, 0, status}; }

bool consistent(long start, long size, const gid_t* groups) {
  return start >= 0 && size >= 0 && start <= size && (size == 0 || groups != nullptr);
}

// For each gid of the list, whether it is new: not the primary gid, not among the first start
// entries of the array, and not an earlier entry of the list. That is exactly what checking
// each gid against the array built so far decides, in n log n instead of quadratic time: the
// list's positions sorted by gid put the earliest of equal gids first.
std::vector<bool> new_gids(const std::vector<gid_t>& gids, gid_t primary, const gid_t* groups,
                           long start) {
  std::vector<gid_t> present(groups, groups + start);
  std::sort(present.begin(), present.end());
  std::vector<std::size_t> by_gid(gids.size());
  std::iota(by_gid.begin(), by_gid.end(), std::size_t{0});
  std::sort(by_gid.begin(), by_gid.end(), [&](std::size_t a, std::size_t b) {
    return gids[a] != gids[b] ? gids[a] < gids[b] : a < b;
  });
  std::vector<bool> fresh(gids.size(), false);
  for (std::size_t k = 0; k < by_gid.size(); ++k) {
    const gid_t gid = gids[by_gid[k]];
    if (k > 0 && gids[by_gid[k - 1]] == gid) continue;
    if (gid == primary || std::binary_search(present.begin(), present.end(), gid)) continue;
    fresh[by_gid[k]] = true;
  }
  return fresh;
}

}  // namespace

long grown_capacity(long size, long limit) {
  long doubled = size > kLongMax / 2 ? kLongMax : size * 2;
  long capacity = doubled > 16 ? doubled : 16;
  return limit > 0 ? std::min(capacity, limit) : capacity;
}

AppendOutcome append_group_ids(const std::vector<gid_t>& gids, gid_t primary, long* start,
                               long* size, gid_t** groupsp, long limit, int* errnop) {
  auto c_realloc = [](void* pointer, std::size_t bytes) { return std::realloc(pointer, bytes); };
  return append_group_ids(gids, primary, start, size, groupsp, limit, errnop, c_realloc);
}

AppendOutcome append_group_ids(const std::vector<gid_t>& gids, gid_t primary, long* start,
                               long* size, gid_t** groupsp, long limit, int* errnop,
                               ReallocFunction realloc_fn) {
  if (start == nullptr || size == nullptr || groupsp == nullptr || errnop == nullptr) {
    return failure(NSS_STATUS_UNAVAIL);
  }
  if (!consistent(*start, *size, *groupsp)) {
    *errnop = EINVAL;
    return failure(NSS_STATUS_UNAVAIL);
  }

  long i = *start;
  long appended = 0;
  const bool capped = limit > 0;
  const long cap = capped ? std::max(*start, limit) - *start : 0;
  const std::vector<bool> fresh = new_gids(gids, primary, *groupsp, *start);
  for (std::size_t k = 0; k < gids.size(); ++k) {
    if (!fresh[k]) continue;
    const gid_t gid = gids[k];
    if (capped && appended >= cap) break;
    if (i >= *size) {
      const long capacity = grown_capacity(*size, limit);
      void* grown = nullptr;
      if (static_cast<unsigned long>(capacity) <= SIZE_MAX / sizeof(gid_t)) {
        grown = realloc_fn(*groupsp, static_cast<std::size_t>(capacity) * sizeof(gid_t));
      }
      if (grown == nullptr) {
        *start = i;
        *errnop = ENOMEM;
        return failure(NSS_STATUS_TRYAGAIN);
      }
      *groupsp = static_cast<gid_t*>(grown);
      *size = capacity;
    }
    (*groupsp)[i] = gid;
    ++i;
    ++appended;
  }
  *start = i;
  return {true, appended, 0};
}

}  // namespace korvanthel
