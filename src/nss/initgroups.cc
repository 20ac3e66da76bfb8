// SPDX-License-Identifier: LGPL-2.1-or-later
// The directory groups of a user for initgroups_dyn: the daemon's own list, or else every group
// that names the user as a member.
#include <nss.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/trace.h"
#include "base/unicode.h"
#include "config/lookup_settings.h"
#include "group_ids.h"
#include "lookup_context.h"
#include "lookups.h"
#include "mapping/name_mapper.h"
#include "mapping/user_map.h"

namespace korvanthel {
namespace {

// A member stands for the user under the name the caller gave, under its account, or once
// mapped to its local form.
bool member_matches(std::string_view member, std::string_view user, std::string_view account,
                    NameMapper& mapper) {
  // The mapper is asked only when both plain comparisons have failed. With user user1 and account
  // user1@corp, the members USER1 and User1@CORP match without it.
  return unicode::equals_ignore_ascii_case(member, user) ||
         unicode::equals_ignore_ascii_case(member, account) ||
         unicode::equals_ignore_ascii_case(mapper.to_local(member), user);
}

std::vector<gid_t> gids_by_membership(const std::vector<NssGroup>& groups, std::string_view user,
                                      std::string_view account, NameMapper& mapper) {
  std::vector<gid_t> gids;
  for (const auto& group : groups) {
    for (const auto& member : group.members) {
      if (member_matches(member, user, account, mapper)) {
        gids.push_back(group.gid);
        // One match is enough: without the break, a group listing the user under two spellings
        // would give its gid twice.
        break;
      }
    }
  }
  return gids;
}

std::optional<std::string> initgroups_account(NameMapper& mapper, std::string_view user) {
  if (auto directory_name = mapper.user_map().directory_name_for(user)) {
    return directory_name;
  }
  return mapper.to_directory(user);
}

}  // namespace

int lookup_supplementary_groups(std::string_view user, gid_t group, long* start, long* size,
                                gid_t** groupsp, long limit, int* errnop,
                                const SystemPaths& paths) {
  const auto config = begin_lookup(paths);
  if (!config) return NSS_STATUS_UNAVAIL;
  LookupSettings settings(*config);
  NameMapper mapper(settings, paths);
  const auto account = initgroups_account(mapper, user);
  if (!account) return NSS_STATUS_NOTFOUND;
  auto client = connect_daemon(settings);
  if (!client) return NSS_STATUS_UNAVAIL;
  auto append = [&](const std::vector<gid_t>& gids) {
    return append_group_ids(gids, group, start, size, groupsp, limit, errnop);
  };

  auto answer = exchange(*client, request::NssInitgroups{*account});
  auto* listed = answer ? std::get_if<response::NssInitgroups>(&answer.value()) : nullptr;
  if (listed != nullptr) {
    if (!listed->gids) return NSS_STATUS_NOTFOUND;
    const std::vector<gid_t> gids(listed->gids->begin(), listed->gids->end());
    const AppendOutcome appended = append(gids);
    if (!appended.ok) return appended.status;
    if (appended.appended > 0) return NSS_STATUS_SUCCESS;
    trace::note("lookup", [] {
      return std::string("no new gid in the list: every group is asked for, to find the user's");
    });
  } else {
    // The first connection's place in the answer stream is unknown after a failed exchange.
    auto fresh = connect_daemon(settings);
    if (!fresh) return NSS_STATUS_UNAVAIL;
    client = std::move(fresh);
  }

  auto all_groups = exchange(*client, request::NssGroups{});
  auto* groups = all_groups ? std::get_if<response::NssGroups>(&all_groups.value()) : nullptr;
  if (groups == nullptr) return NSS_STATUS_UNAVAIL;
  const AppendOutcome appended = append(gids_by_membership(groups->groups, user, *account, mapper));
  if (!appended.ok) return appended.status;
  return appended.appended > 0 ? NSS_STATUS_SUCCESS : NSS_STATUS_NOTFOUND;
}

}  // namespace korvanthel
