// The whole lists behind setpwent, setspent and setgrent, fetched once per set call.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/mapping.h"
#include "common/settings.h"
#include "common/unicode.h"
#include "nss/entry_builders.h"
#include "nss/local_name_mapper.h"
#include "nss/lookup_context.h"
#include "nss/lookups.h"

namespace korvanthel {
namespace {

// The daemon's users, or the cache's when the daemon can't be reached or answers wrongly.
struct UserSource {
  std::vector<NssUser> users;
  bool from_daemon = false;
};

UserSource fetch_users(const Config& config, std::optional<NssCache>& cache) {
  if (auto client = connect_daemon(config)) {
    auto answer = client->call(request::NssAccounts{}, get_daemon_timeout(config));
    if (answer) {
      if (auto* accounts = std::get_if<response::NssAccounts>(&answer.value())) {
        return {std::move(accounts->users), true};
      }
    }
  }
  if (!cache) return {};
  return {list_users(*cache), false};
}

// Users whose account the user map pairs with a local name are left out (and not stored): the
// map's local name, not the directory's, is how the host knows them.
template <class Record, class Build>
LookupResult<std::vector<Record>> fetch_user_records(const SystemPaths& paths, Build build) {
  const auto config = begin_lookup(paths);
  if (!config) return LookupResult<std::vector<Record>>::unavail();
  auto cache = open_nss_cache(paths);
  const UserMap user_map = load_user_map(get_user_map_file(*config));
  const UserSource source = fetch_users(*config, cache);

  LocalNameMapper mapper(*config, paths);
  std::vector<Record> records;
  std::vector<const NssUser*> to_store;
  records.reserve(source.users.size());
  if (source.from_daemon) to_store.reserve(source.users.size());
  for (const NssUser& user : source.users) {
    if (user_map.local_name_for(unicode::to_lower(user.name))) continue;
    if (source.from_daemon) to_store.push_back(&user);
    records.push_back(build(user, mapper.map(user.name)));
  }
  // One transaction for the whole list rather than one per user.
  if (cache && !to_store.empty()) store_users(*cache, to_store);
  return LookupResult<std::vector<Record>>::success(std::move(records));
}

}  // namespace

LookupResult<std::vector<PasswdEntry>> fetch_user_list(const SystemPaths& paths) {
  return fetch_user_records<PasswdEntry>(paths, make_passwd_entry);
}

LookupResult<std::vector<ShadowEntry>> fetch_shadow_list(const SystemPaths& paths) {
  return fetch_user_records<ShadowEntry>(paths, make_shadow_entry);
}

LookupResult<std::vector<GroupEntry>> fetch_group_list(const SystemPaths& paths) {
  using ListResult = LookupResult<std::vector<GroupEntry>>;
  const auto config = begin_lookup(paths);
  if (!config) return ListResult::unavail();
  auto client = connect_daemon(*config);
  if (!client) return ListResult::unavail();
  auto answer = client->call(request::NssGroups{}, get_daemon_timeout(*config));
  std::vector<GroupEntry> entries;
  auto* groups = answer ? std::get_if<response::NssGroups>(&answer.value()) : nullptr;
  if (groups == nullptr) return ListResult::success(std::move(entries));
  LocalNameMapper mapper(*config, paths);
  entries.reserve(groups->groups.size());
  for (const NssGroup& group : groups->groups) {
    entries.push_back(make_mapped_group_entry(group, mapper));
  }
  return ListResult::success(std::move(entries));
}

}  // namespace korvanthel
