// SPDX-License-Identifier: LGPL-2.1-or-later
#include "uuid_text.h"

#include "base/hex.h"

namespace korvanthel {
namespace {

// Reads 32 digits, with a hyphen required before digit 8, 12, 16 and 20 when hyphenated.
std::optional<UuidBytes> parse_digits(std::string_view text, bool hyphenated) {
  UuidBytes bytes{};
  std::size_t pos = 0;
  for (int digit = 0; digit < 32; ++digit) {
    if (hyphenated && (digit == 8 || digit == 12 || digit == 16 || digit == 20)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int value = hex::digit_value(text[pos++]);
    if (value < 0) return std::nullopt;
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] << 4 | value);
  }
  return bytes;
}

}  // namespace

std::optional<UuidBytes> parse_uuid_text(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (text.substr(0, kUrnPrefix.size()) != kUrnPrefix) return std::nullopt;
      return parse_digits(text.substr(kUrnPrefix.size()), true);
    default: return std::nullopt;
  }
}

}  // namespace korvanthel
