// Appending group ids to the caller's initgroups array.
#pragma once

#include <sys/types.h>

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

}  // namespace korvanthel
