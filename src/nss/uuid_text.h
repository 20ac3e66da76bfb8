// SPDX-License-Identifier: LGPL-2.1-or-later
// Recognising object ids written as UUID text, for group lookups by object id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvanthel {

using UuidBytes = std::array<std::uint8_t, 16>;

// Accepts the four usual forms, hexadecimal digits in either case: 32 digits; 8-4-4-4-12 digits
// with hyphens; that form in braces; that form after "urn:uuid:". Anything else gives nothing.
std::optional<UuidBytes> parse_uuid_text(std::string_view text);

inline bool is_uuid_text(std::string_view text) { return parse_uuid_text(text).has_value(); }

}  // namespace korvanthel
