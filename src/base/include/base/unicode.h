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

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// ASCII-only case-insensitive comparison (lengths must match).
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace korvanthel::unicode
