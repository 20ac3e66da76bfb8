// SPDX-License-Identifier: LGPL-2.1-or-later
// The records handed to the entry points, built from the daemon's (or the cache's) users and
// groups.
#pragma once

#include <string>

#include "daemon_client/protocol.h"
#include "mapping/name_mapper.h"
#include "records.h"

namespace korvanthel {

// Everything but the name reaches the caller exactly as given.
PasswdEntry make_passwd_entry(const NssUser& user, std::string name);
// Only the name comes from the user; the ageing fields are constants.
ShadowEntry make_shadow_entry(const NssUser& user, std::string name);

// The group's name and each member through the directory-to-local mapping.
GroupEntry make_mapped_group_entry(const NssGroup& group, NameMapper& mapper);
// Name and members exactly as the daemon sent them.
GroupEntry make_unmapped_group_entry(NssGroup group);

}  // namespace korvanthel
