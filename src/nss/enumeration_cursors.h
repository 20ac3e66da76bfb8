// SPDX-License-Identifier: LGPL-2.1-or-later
// The module's three enumeration cursors (users, groups, shadow entries): created together on
// first use and never destroyed, so that a late call from another thread during exit never meets
// a destroyed cursor; reset in the child of a fork.
#pragma once

#include "enumeration_cursor.h"
#include "records.h"
#include "user_lists.h"

namespace korvanthel {

using UserCursor = EnumerationCursor<PasswdEntry, PasswdList>;
using GroupCursor = EnumerationCursor<GroupEntry>;
using ShadowCursor = EnumerationCursor<ShadowEntry, ShadowList>;

UserCursor& user_cursor();
GroupCursor& group_cursor();
ShadowCursor& shadow_cursor();

}  // namespace korvanthel
