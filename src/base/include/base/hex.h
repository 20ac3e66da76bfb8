// SPDX-License-Identifier: LGPL-2.1-or-later
// Hexadecimal digits, for the JSON escapes, the diagnostic escapes and UUID text.
#pragma once

namespace korvanthel::hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit of either case, or -1.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace korvanthel::hex
