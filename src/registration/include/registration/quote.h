// SPDX-License-Identifier: LGPL-2.1-or-later
// Text from the command line, the environment or a file, made safe for a terminal line: control
// characters (C0, DEL, C1) and the bytes that are not UTF-8 are written as escapes, so that no
// path or id can move the cursor, retitle the window or forge a line.
#pragma once

#include <string>
#include <string_view>

#include "base/control_escape.h"

namespace korvanthel::registration {

// The text as it can be shown: control escaping, and "\x{HH}" for each byte of a sequence that
// is not UTF-8 (a terminal may take a lone byte such as 0x9B for a control).
std::string printable(std::string_view text,
                      control_escape::Style style = control_escape::Style::Line);

// The text in quotation marks, a quotation mark inside escaped too.
inline std::string quote(std::string_view text) {
  return "\"" + printable(text, control_escape::Style::Debug) + "\"";
}

}  // namespace korvanthel::registration
