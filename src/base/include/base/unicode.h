// SPDX-License-Identifier: LGPL-2.1-or-later
// Unicode helpers shared by the configuration, the name mapping and the lookups.
#pragma once

#include <string>
#include <string_view>

namespace korvanthel::unicode {

// Full Unicode lower-case mapping of UTF-8 text (libunistring). Text that holds no upper-case
// ASCII letter and no non-ASCII byte is returned unchanged without calling the library.
// Invalid UTF-8 is returned unchanged. Like any allocation, may throw std::bad_alloc.
std::string to_lower(std::string_view text);

// Strips Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Names are compared by two rules, kept apart on purpose; each has its one helper.

// Equal once both are lower-cased by to_lower (full Unicode): the group-name check of a group
// lookup by name. "\u00C4" equals "\u00E4", and the Kelvin sign equals "k".
bool equals_after_lowercasing(std::string_view a, std::string_view b);

// Equal but for the case of ASCII letters: the membership fallback of initgroups. Other bytes
// must be equal, so "\u00C4" and "\u00E4" differ; texts of different lengths differ.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace korvanthel::unicode
