// SPDX-License-Identifier: LGPL-2.1-or-later
// Text from outside (a browser's command, a broker's answer) written onto a terminal line: no
// line break and no control character gets through as itself.
#pragma once

#include <string>
#include <string_view>

namespace korvanthel::control_escape {

enum class Style {
  Line,   // one line of a message: a backslash, the controls
  Debug,  // a debug rendering of a string: also a quotation mark (\") and NUL (\0)
};

// Appends the text with a backslash doubled, line feed, carriage return and tab as \n, \r and
// \t, and every other control character, C0, DEL and C1 (U+0080 to U+009F, two bytes in UTF-8)
// alike, as \u{X} with lower-case hexadecimal digits and no leading zero.
void append(std::string_view text, Style style, std::string& out);

}  // namespace korvanthel::control_escape
