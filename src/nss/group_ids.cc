#include "group_ids.h"

#include <nss.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace korvanthel {

namespace {

constexpr long kLongMax = std::numeric_limits<long>::max();

AppendOutcome failure(nss_status status) { return {false, 0, status}; }

bool consistent(long start, long size, const gid_t* groups) {
  return start >= 0 && size >= 0 && start <= size && (size == 0 || groups != nullptr);
}

bool present(const gid_t* groups, long count, gid_t gid) {
  return std::find(groups, groups + count, gid) != groups + count;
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
  for (gid_t gid : gids) {
    if (gid == primary || present(*groupsp, i, gid)) continue;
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
