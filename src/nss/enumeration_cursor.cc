// SPDX-License-Identifier: LGPL-2.1-or-later
#include "enumeration_cursor.h"

namespace korvanthel {

// The three cursors the module keeps are compiled once, here.
template class EnumerationCursor<GroupEntry>;
template class EnumerationCursor<PasswdEntry, PasswdList>;
template class EnumerationCursor<ShadowEntry, ShadowList>;

}  // namespace korvanthel
