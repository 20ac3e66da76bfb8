// SPDX-License-Identifier: LGPL-2.1-or-later
// SQLite is not linked but opened when first needed (sqlite_library.cc): most lookups never touch
// a cache, and a process that does not pays for loading SQLite only then.
#pragma once

#include "base/result.h"

namespace korvanthel {

// Ok once SQLite's functions can be called, loading the library on the first call in the
// process; otherwise why it cannot be loaded, for good (the caches are then not used).
Status<> load_sqlite();

}  // namespace korvanthel
