// SPDX-License-Identifier: LGPL-2.1-or-later
// The text of an errno value, as the C library words it.
#pragma once

#include <string>

namespace korvanthel {

// "No such file or directory" for ENOENT; thread-safe, unlike strerror.
std::string errno_text(int error);

}  // namespace korvanthel
