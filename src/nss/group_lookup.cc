// SPDX-License-Identifier: LGPL-2.1-or-later
// Group lookups by name and by gid. Groups come only from the daemon and are never cached.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "base/trace.h"
#include "base/unicode.h"
#include "config/lookup_settings.h"
#include "entry_builders.h"
#include "lookup_context.h"
#include "lookups.h"
#include "mapping/etc_files.h"
#include "mapping/name_mapper.h"
#include "uuid_text.h"

namespace korvanthel {
namespace {

using GroupResult = LookupResult<GroupEntry>;

// The group of an answer, or nothing for a failed exchange, no group or another variant.
std::optional<NssGroup> group_of(Result<DaemonResponse, DaemonClientError>& answer) {
  if (!answer) return std::nullopt;
  auto* reply = std::get_if<response::NssGroup>(&answer.value());
  if (reply == nullptr || !reply->group) return std::nullopt;
  return std::move(reply->group);
}

// A group of the host's own group file is never answered here. A file that can't be parsed
// counts as listing no groups.
bool host_defines_group(NameMapper& mapper, std::string_view name, const SystemPaths& paths) {
  const auto names = parse_group_names(read_account_file(paths.group_file));
  if (!names || names->empty()) return false;
  const std::string local_form = mapper.to_local(name);
  bool listed = std::find(names->begin(), names->end(), local_form) != names->end();
  trace::note("lookup", [&] {
    return paths.group_file + (listed ? " defines " : " does not define ") + local_form +
           (listed ? ": the host's own group, the daemon is not asked" : "");
  });
  return listed;
}

// Asks for the name as given, as an object id. A group that comes back under that very name
// (ignoring case) is not one the object id stands for.
GroupResult object_id_attempt(DaemonSocketClient& client, std::string_view name) {
  trace::note("lookup", [&] { return std::string(name) + " is an object id: asked for as it is"; });
  auto answer = exchange(client, request::NssGroupByName{std::string(name)});
  auto group = group_of(answer);
  if (!group || unicode::equals_after_lowercasing(group->name, name)) {
    return GroupResult::not_found();
  }
  return GroupResult::success(make_unmapped_group_entry(std::move(*group)));
}

}  // namespace

LookupResult<GroupEntry> lookup_group_by_gid(std::uint32_t gid, const SystemPaths& paths) {
  const auto config = begin_lookup(paths);
  if (!config) return GroupResult::unavail();
  LookupSettings settings(*config);
  auto client = connect_daemon(settings);
  if (!client) return GroupResult::unavail();
  auto answer = exchange(*client, request::NssGroupByGid{gid});
  auto group = group_of(answer);
  if (!group) return GroupResult::not_found();
  NameMapper mapper(settings, paths);
  return GroupResult::success(make_mapped_group_entry(*group, mapper));
}

LookupResult<GroupEntry> lookup_group_by_name(std::string_view name, const SystemPaths& paths) {
  const auto config = begin_lookup(paths);
  if (!config) return GroupResult::unavail();
  LookupSettings settings(*config);
  NameMapper mapper(settings, paths);
  if (host_defines_group(mapper, name, paths)) return GroupResult::not_found();
  const auto account = mapper.to_directory(name);
  if (!account) return GroupResult::not_found();

  auto client = connect_daemon(settings);
  if (!client) return GroupResult::unavail();
  bool first_exchange_failed = false;
  if (has_at_sign(*account)) {
    auto answer = exchange(*client, request::NssGroupByName{*account});
    first_exchange_failed = !answer;
    if (auto group = group_of(answer)) {
      return GroupResult::success(make_mapped_group_entry(*group, mapper));
    }
  }
  if (!is_uuid_text(name)) return GroupResult::not_found();
  if (first_exchange_failed) {
    // The late answer to the failed request may still arrive on the first connection.
    auto fresh = connect_daemon(settings);
    if (!fresh) return GroupResult::unavail();
    client = std::move(fresh);
  }
  return object_id_attempt(client.value(), name);
}

}  // namespace korvanthel
