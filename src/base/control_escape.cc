// SPDX-License-Identifier: LGPL-2.1-or-later
#include "base/control_escape.h"

#include "base/hex.h"

namespace korvanthel::control_escape {

namespace {

void append_code(unsigned char code, std::string& out) {
  out += "\\u{";
  if (code >= 0x10) out.push_back(hex::kLowerDigits[code >> 4]);
  out.push_back(hex::kLowerDigits[code & 0xF]);
  out.push_back('}');
}

}  // namespace

void append(std::string_view text, Style style, std::string& out) {
  const bool debug = style == Style::Debug;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_code(next, out);
        ++i;
        continue;
      }
    }
    switch (b) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '"': out += debug ? "\\\"" : "\""; continue;
      case '\0':
        if (debug) {
          out += "\\0";
          continue;
        }
        break;
      default: break;
    }
    if (b < 0x20 || b == 0x7F) {
      append_code(b, out);
    } else {
      // Bytes from 0x80 up pass unchanged, keeping multi-byte characters whole.
      out.push_back(static_cast<char>(b));
    }
  }
}

}  // namespace korvanthel::control_escape
