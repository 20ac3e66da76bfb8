// SPDX-License-Identifier: LGPL-2.1-or-later
// Passwd and shadow lookups by name and by uid: the daemon first, the NSS cache when the daemon
// can't be reached or doesn't know the user.
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "account_target.h"
#include "base/trace.h"
#include "cache/cache_db.h"
#include "config/lookup_settings.h"
#include "entry_builders.h"
#include "lookup_context.h"
#include "lookups.h"
#include "mapping/name_mapper.h"
#include "trace_text.h"

namespace korvanthel {
namespace {

// The cache is opened on first use: only after the daemon has answered (or failed) is it known
// whether it is read or written.
class LazyCache {
 public:
  explicit LazyCache(const SystemPaths& paths) : paths_(paths) {}

  template <class Key>
  std::optional<NssUser> lookup(const Key& key) {
    NssCache* cache = get();
    if (cache == nullptr) return std::nullopt;
    return lookup_user(*cache, key);
  }
  void store(const NssUser& user) {
    // Not opened only to find that this process may not write it.
    if (!writes_caches(real_uid())) {
      trace::note("cache", [] { return std::string("not stored: only root processes write"); });
      return;
    }
    if (NssCache* cache = get()) {
      const bool stored = store_user(*cache, user);
      trace::note("cache", [&] {
        return stored ? "stored " + trace::user_text(user)
                      : std::string(
                            "not stored: the cache is busy (a lock of another process; "
                            "the answer does not wait for it) or cannot be written");
      });
    }
  }

 private:
  NssCache* get() {
    if (!tried_) {
      tried_ = true;
      cache_ = open_nss_cache(paths_, real_uid());
    }
    return cache_ ? &*cache_ : nullptr;
  }
  // Read once: the decision to store and the opening ask the same question.
  unsigned real_uid() {
    if (!real_uid_) real_uid_ = ::getuid();
    return *real_uid_;
  }

  const SystemPaths& paths_;
  bool tried_ = false;
  std::optional<NssCache> cache_;
  std::optional<unsigned> real_uid_;
};

// One request, then the cache as the fallback: a hit answers whatever went wrong; a miss is
// Unavail when the daemon can't be reached and NotFound otherwise.
template <class Key>
LookupResult<NssUser> ask_daemon_then_cache(LookupSettings& settings, const SystemPaths& paths,
                                            const DaemonRequest& request, const Key& key) {
  LazyCache cache(paths);
  auto from_cache = [&](Outcome on_miss) {
    if (auto user = cache.lookup(key)) {
      trace::note("cache", [&] { return "answers with " + trace::user_text(*user); });
      return LookupResult<NssUser>::success(std::move(*user));
    }
    trace::note("cache", [&] {
      return std::string("no fresh row: ") + (on_miss == Outcome::Unavail ? "Unavail" : "NotFound");
    });
    return LookupResult<NssUser>{on_miss, std::nullopt};
  };

  auto client = connect_daemon(settings);
  if (!client) return from_cache(Outcome::Unavail);
  auto answer = exchange(*client, request);
  if (!answer) return from_cache(Outcome::NotFound);
  auto* account = std::get_if<response::NssAccount>(&answer.value());
  if (account == nullptr || !account->user) return from_cache(Outcome::NotFound);
  cache.store(*account->user);
  return LookupResult<NssUser>::success(std::move(*account->user));
}

template <class Record, class Build>
LookupResult<Record> lookup_by_name(std::string_view name, const SystemPaths& paths, Build build) {
  const auto config = begin_lookup(paths);
  if (!config) return LookupResult<Record>::unavail();
  LookupSettings settings(*config);
  NameMapper mapper(settings, paths);
  auto target = decide_account_target(settings, mapper, name);
  if (!target) return LookupResult<Record>::not_found();

  const DaemonRequest request = request::NssAccountByName{target->account};
  auto found = ask_daemon_then_cache(settings, paths, request, std::string_view(target->account));
  if (found.outcome != Outcome::Success) return {found.outcome, std::nullopt};
  std::string local_name =
      target->local_name ? std::move(*target->local_name) : mapper.to_local(found.record->name);
  trace::note("lookup", [&] { return found.record->name + " is shown as " + local_name; });
  return LookupResult<Record>::success(build(*found.record, std::move(local_name)));
}

}  // namespace

LookupResult<PasswdEntry> lookup_user_by_name(std::string_view name, const SystemPaths& paths) {
  return lookup_by_name<PasswdEntry>(name, paths, make_passwd_entry);
}

LookupResult<ShadowEntry> lookup_shadow_by_name(std::string_view name, const SystemPaths& paths) {
  return lookup_by_name<ShadowEntry>(name, paths, make_shadow_entry);
}

LookupResult<PasswdEntry> lookup_user_by_uid(std::uint32_t uid, const SystemPaths& paths) {
  const auto config = begin_lookup(paths);
  if (!config) return LookupResult<PasswdEntry>::unavail();
  LookupSettings settings(*config);
  const DaemonRequest request = request::NssAccountByUid{uid};
  auto found = ask_daemon_then_cache(settings, paths, request, uid);
  if (found.outcome != Outcome::Success) return {found.outcome, std::nullopt};
  std::string name = NameMapper(settings, paths).to_local(found.record->name);
  trace::note("lookup", [&] { return found.record->name + " is shown as " + name; });
  return LookupResult<PasswdEntry>::success(make_passwd_entry(*found.record, std::move(name)));
}

}  // namespace korvanthel
