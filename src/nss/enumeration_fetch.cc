// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole lists behind setpwent, setspent and setgrent, fetched once per set call.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "config/lookup_settings.h"
#include "entry_builders.h"
#include "lookup_context.h"
#include "lookups.h"
#include "mapping/name_mapper.h"
#include "mapping/user_map.h"
#include "user_lists.h"

namespace korvanthel {
namespace {

// The list as it arrives, in chunks, so that each chunk can be released as soon as its records
// are built and the list and the records are never both held whole.
template <class T>
class Chunks : public ListSink<T> {
 public:
  static constexpr std::size_t kChunkSize = 4096;

  void add(T item) override { push(std::move(item)); }
  void clear() {
    std::vector<std::vector<T>>().swap(chunks);
    count = 0;
  }

  // The records, in list order; the list is used up.
  template <class Record, class Convert>
  std::vector<Record> drain(Convert convert) {
    std::vector<Record> records;
    records.reserve(count);
    for (auto& chunk : chunks) {
      for (T& item : chunk) records.push_back(convert(item));
      std::vector<T>().swap(chunk);  // assigning {} would keep the array
    }
    clear();
    return records;
  }

  std::vector<std::vector<T>> chunks;
  std::size_t count = 0;

 protected:
  void push(T item) {
    if (chunks.empty() || chunks.back().size() == kChunkSize) {
      // Whole from the start: a chunk that grew would leave the arrays it outgrew behind.
      chunks.emplace_back().reserve(kChunkSize);
    }
    chunks.back().push_back(std::move(item));
    ++count;
  }
};

// Users whose account the user map pairs with a local name are left out (and not stored): the
// map's local name, not the directory's, is how the host knows them.
class KeptUsers final : public UserSink {
 public:
  explicit KeptUsers(const UserMap& user_map) : user_map_(user_map) {}

  void add(NssUser user) override {
    if (!user_map_.empty() && user_map_.local_name_for(unicode::to_lower(user.name))) return;
    users.add(view_of(user));
  }

  ReceivedUsers users;

 private:
  const UserMap& user_map_;
};

// The daemon's users, or the cache's when the daemon can't be reached or answers wrongly. True
// when they are the daemon's.
bool fetch_users(LookupSettings& settings, std::optional<NssCache>& cache, KeptUsers& kept) {
  if (auto client = connect_daemon(settings)) {
    ResponseDecoder decoder;
    decoder.set_user_sink(&kept);
    auto answer = client->call(request::NssAccounts{}, decoder,
                               /*last_call=*/true);
    if (answer && std::holds_alternative<response::NssAccounts>(answer.value())) return true;
    kept.users.clear();
  }
  if (cache) list_users(*cache, kept);
  return false;
}

void store_all(NssCache& cache, const ReceivedUsers& users) {
  store_user_list(
      cache, [&](const std::function<bool(const UserView&)>& visit) { users.for_each(visit); });
}

void add_entry(PasswdList& list, const UserView& user, std::string_view name) {
  UserView entry = user;
  entry.name = name;
  list.push_back(entry);
}

void add_entry(ShadowList& list, const UserView& /*user*/, std::string_view name) {
  list.push_back(name);
}

template <class List>
LookupResult<List> fetch_user_records(const SystemPaths& paths) {
  const auto config = begin_lookup(paths);
  if (!config) return LookupResult<List>::unavail();
  LookupSettings settings(*config);
  auto cache = open_nss_cache(paths);
  NameMapper mapper(settings, paths);
  KeptUsers kept(mapper.user_map());
  const bool from_daemon = fetch_users(settings, cache, kept);
  if (cache && from_daemon && kept.users.size() > 0) store_all(*cache, kept.users);
  cache.reset();  // done with it: its memory goes before the entries are built

  // Each block of received users is released as soon as its entries are built, so that the two
  // are never both held whole.
  List list;
  list.reserve(kept.users.size());
  kept.users.drain(
      [&](const UserView& user) { add_entry(list, user, mapper.to_local(user.name)); });
  return LookupResult<List>::success(std::move(list));
}

}  // namespace

LookupResult<PasswdList> fetch_user_list(const SystemPaths& paths) {
  return fetch_user_records<PasswdList>(paths);
}

LookupResult<ShadowList> fetch_shadow_list(const SystemPaths& paths) {
  return fetch_user_records<ShadowList>(paths);
}

LookupResult<std::vector<GroupEntry>> fetch_group_list(const SystemPaths& paths) {
  using ListResult = LookupResult<std::vector<GroupEntry>>;
  const auto config = begin_lookup(paths);
  if (!config) return ListResult::unavail();
  LookupSettings settings(*config);
  auto client = connect_daemon(settings);
  if (!client) return ListResult::unavail();
  Chunks<NssGroup> groups;
  ResponseDecoder decoder;
  decoder.set_group_sink(&groups);
  auto answer = client->call(request::NssGroups{}, decoder,
                             /*last_call=*/true);
  if (!answer || !std::holds_alternative<response::NssGroups>(answer.value())) {
    return ListResult::success({});
  }
  NameMapper mapper(settings, paths);
  auto entries = groups.drain<GroupEntry>(
      [&](const NssGroup& group) { return make_mapped_group_entry(group, mapper); });
  return ListResult::success(std::move(entries));
}

}  // namespace korvanthel
