// SPDX-License-Identifier: LGPL-2.1-or-later
// The lookups behind the entry points. Each loads its own configuration, user map, cache handle
// and daemon connection and releases them before it returns.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "config/paths.h"
#include "records.h"
#include "user_lists.h"

namespace korvanthel {

LookupResult<PasswdEntry> lookup_user_by_name(std::string_view name,
                                              const SystemPaths& paths = SystemPaths::system());
LookupResult<PasswdEntry> lookup_user_by_uid(std::uint32_t uid,
                                             const SystemPaths& paths = SystemPaths::system());
LookupResult<ShadowEntry> lookup_shadow_by_name(std::string_view name,
                                                const SystemPaths& paths = SystemPaths::system());

LookupResult<GroupEntry> lookup_group_by_name(std::string_view name,
                                              const SystemPaths& paths = SystemPaths::system());
LookupResult<GroupEntry> lookup_group_by_gid(std::uint32_t gid,
                                             const SystemPaths& paths = SystemPaths::system());

// Returns an nss_status value; the arguments are those of initgroups_dyn, already checked for
// null pointers and UTF-8 by the entry point.
int lookup_supplementary_groups(std::string_view user, gid_t group, long* start, long* size,
                                gid_t** groupsp, long limit, int* errnop,
                                const SystemPaths& paths = SystemPaths::system());

LookupResult<PasswdList> fetch_user_list(const SystemPaths& paths = SystemPaths::system());
LookupResult<ShadowList> fetch_shadow_list(const SystemPaths& paths = SystemPaths::system());
LookupResult<std::vector<GroupEntry>> fetch_group_list(
    const SystemPaths& paths = SystemPaths::system());

}  // namespace korvanthel
