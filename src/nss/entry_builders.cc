// SPDX-License-Identifier: LGPL-2.1-or-later
#include "entry_builders.h"

#include <utility>

namespace korvanthel {

// Fills passwd, shadow and group records one field at a time. A user's finished name comes in as
// an argument, while a group's name and members either pass through the mapper here or are moved
// over unchanged.
PasswdEntry make_passwd_entry(const NssUser& user, std::string name) {
  PasswdEntry entry;
  entry.name = std::move(name);
  entry.uid = user.uid;
  entry.gid = user.gid;
  entry.gecos = user.gecos;
  entry.dir = user.homedir;
  entry.shell = user.shell;
  return entry;
}

ShadowEntry make_shadow_entry(const NssUser& /*user*/, std::string name) {
  ShadowEntry entry;
  entry.name = std::move(name);
  return entry;
}

GroupEntry make_mapped_group_entry(const NssGroup& group, NameMapper& mapper) {
  GroupEntry entry;
  entry.name = mapper.to_local(group.name);
  entry.gid = group.gid;
  entry.members.reserve(group.members.size());
  for (const auto& member : group.members) entry.members.push_back(mapper.to_local(member));
  return entry;
}

// Takes the group by value, so its strings can be moved into the entry without a copy.
GroupEntry make_unmapped_group_entry(NssGroup group) {
  GroupEntry entry;
  entry.name = std::move(group.name);
  entry.gid = group.gid;
  entry.members = std::move(group.members);
  return entry;
}

}  // namespace korvanthel
