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

// The record takes the user's strings: the list is large, and the user is not needed afterwards.
PasswdEntry take_passwd_entry(NssUser&& user, std::string name) {
  PasswdEntry entry;
  entry.name = std::move(name);
  entry.uid = user.uid;
  entry.gid = user.gid;
  entry.gecos = std::move(user.gecos);
  entry.dir = std::move(user.homedir);
  entry.shell = std::move(user.shell);
  return entry;
}

ShadowEntry take_shadow_entry(NssUser&& user, std::string name) { return make_shadow_entry(user, std::move(name)); }

// Users whose account the user map pairs with a local name are left out (and not stored): the
// map's local name, not the directory's, is how the host knows them.
template <class Record, class Build>
LookupResult<std::vector<Record>> fetch_user_records(const SystemPaths& paths, Build build) {
  const auto config = begin_lookup(paths);
  if (!config) return LookupResult<std::vector<Record>>::unavail();
  auto cache = open_nss_cache(paths);
  const UserMap user_map = load_user_map(get_user_map_file(*config));
  UserSource source = fetch_users(*config, cache);
  std::erase_if(source.users, [&](const NssUser& user) {
    return user_map.local_name_for(unicode::to_lower(user.name)).has_value();
  });
  if (cache && source.from_daemon && !source.users.empty()) {
    // One transaction for the whole list rather than one per user.
    std::vector<const NssUser*> to_store;
    to_store.reserve(source.users.size());
    for (const NssUser& user : source.users) to_store.push_back(&user);
    store_users(*cache, to_store);
  }

  // Each user's strings go to its record or are released at once, so the users and the records
  // are not both held whole; the users' own array goes before the list is handed on.
  LocalNameMapper mapper(*config, paths);
  std::vector<Record> records;
  records.reserve(source.users.size());
  for (NssUser& user : source.users) {
    std::string name = mapper.map(user.name);
    std::string().swap(user.name);
    records.push_back(build(std::move(user), std::move(name)));
  }
  source.users = {};
  return LookupResult<std::vector<Record>>::success(std::move(records));
}

}  // namespace

LookupResult<std::vector<PasswdEntry>> fetch_user_list(const SystemPaths& paths) {
  return fetch_user_records<PasswdEntry>(paths, take_passwd_entry);
}

LookupResult<std::vector<ShadowEntry>> fetch_shadow_list(const SystemPaths& paths) {
  return fetch_user_records<ShadowEntry>(paths, take_shadow_entry);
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
  for (NssGroup& group : groups->groups) {
    entries.push_back(make_mapped_group_entry(group, mapper));
    group = NssGroup();  // its names were mapped into new strings
  }
  return ListResult::success(std::move(entries));
}

}  // namespace korvanthel
