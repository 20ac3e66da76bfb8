// SPDX-License-Identifier: LGPL-2.1-or-later
// The usual form of a uid or gid in the host's account files, which both readers of them take
// first: one to nine decimal digits, which cannot exceed the range of an id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvanthel {

inline constexpr std::size_t kMaxShortIdDigits = 9;

// Nothing for any other text, which the full reader of the files then judges.
inline std::optional<std::uint32_t> read_short_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxShortIdDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace korvanthel
