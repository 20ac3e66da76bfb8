// The whole lists behind setpwent, setspent and setgrent, fetched once per set call.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/unicode.h"
#include "nss/entry_builders.h"
#include "nss/local_name_mapper.h"
#include "nss/lookup_context.h"
#include "nss/lookups.h"
#include "nss/mapping.h"
#include "nss/settings.h"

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
class UserChunks final : public Chunks<NssUser> {
 public:
  explicit UserChunks(const UserMap& user_map) : user_map_(user_map) {}

  void add(NssUser user) override {
    if (!user_map_.local_name_for(unicode::to_lower(user.name))) push(std::move(user));
  }

 private:
  const UserMap& user_map_;
};

// The daemon's users, or the cache's when the daemon can't be reached or answers wrongly. True
// when they are the daemon's.
bool fetch_users(const Config& config, std::optional<NssCache>& cache, UserChunks& users) {
  if (auto client = connect_daemon(config)) {
    ResponseDecoder decoder;
    decoder.set_user_sink(&users);
    auto answer = client->call(request::NssAccounts{}, get_daemon_timeout(config), decoder);
    if (answer && std::holds_alternative<response::NssAccounts>(answer.value())) return true;
    users.clear();
  }
  if (cache) {
    for (NssUser& user : list_users(*cache)) users.add(std::move(user));
  }
  return false;
}

// One transaction for the whole list rather than one per user.
void store_all(NssCache& cache, const UserChunks& users) {
  std::vector<const NssUser*> to_store;
  to_store.reserve(users.count);
  for (const auto& chunk : users.chunks) {
    for (const NssUser& user : chunk) to_store.push_back(&user);
  }
  store_users(cache, to_store);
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

ShadowEntry take_shadow_entry(NssUser&& user, std::string name) {
  return make_shadow_entry(user, std::move(name));
}

template <class Record, class Build>
LookupResult<std::vector<Record>> fetch_user_records(const SystemPaths& paths, Build build) {
  const auto config = begin_lookup(paths);
  if (!config) return LookupResult<std::vector<Record>>::unavail();
  auto cache = open_nss_cache(paths);
  const UserMap user_map = load_user_map(get_user_map_file(*config));
  UserChunks users(user_map);
  const bool from_daemon = fetch_users(*config, cache, users);
  if (cache && from_daemon && users.count > 0) store_all(*cache, users);

  LocalNameMapper mapper(*config, paths);
  auto records = users.drain<Record>([&](NssUser& user) {
    std::string name = mapper.map(user.name);
    return build(std::move(user), std::move(name));
  });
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
  Chunks<NssGroup> groups;
  ResponseDecoder decoder;
  decoder.set_group_sink(&groups);
  auto answer = client->call(request::NssGroups{}, get_daemon_timeout(*config), decoder);
  if (!answer || !std::holds_alternative<response::NssGroups>(answer.value())) {
    return ListResult::success({});
  }
  LocalNameMapper mapper(*config, paths);
  auto entries = groups.drain<GroupEntry>(
      [&](const NssGroup& group) { return make_mapped_group_entry(group, mapper); });
  return ListResult::success(std::move(entries));
}

}  // namespace korvanthel
