// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/errno_text.h"

#include <string.h>

namespace korvanthel {

std::string errno_text(int error) {
  char buffer[256];
  // The GNU strerror_r: returns the text, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace korvanthel
