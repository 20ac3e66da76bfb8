// SPDX-License-Identifier: LGPL-2.1-or-later
// The stand-ins' numeric options: whole decimal numbers, nothing else.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace korvanthel::standin {

// False for an empty text, a sign, trailing characters or a number too large for Number.
template <typename Number>
bool parse_decimal(const char* text, Number& out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  if (value > static_cast<unsigned long long>(std::numeric_limits<Number>::max())) return false;
  out = static_cast<Number>(value);
  return true;
}

}  // namespace korvanthel::standin
