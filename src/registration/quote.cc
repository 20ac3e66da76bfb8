// SPDX-License-Identifier: LGPL-2.1-or-later
#include "registration/quote.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace korvanthel::registration {

std::string printable(std::string_view text, control_escape::Style style) {
  std::string out;
  while (!text.empty()) {
    auto error = utf8::validate(text);
    std::size_t good = error ? error->valid_up_to : text.size();
    control_escape::append(text.substr(0, good), style, out);
    text.remove_prefix(good);
    if (text.empty()) break;
    // The maximal ill-formed subpart, or what is left of a sequence cut off at the end.
    std::size_t bad = error->error_len == 0 ? text.size() : error->error_len;
    for (std::size_t i = 0; i < bad; ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      out += "\\x{";
      out.push_back(hex::kLowerDigits[byte >> 4]);
      out.push_back(hex::kLowerDigits[byte & 0xF]);
      out += "}";
    }
    text.remove_prefix(bad);
  }
  return out;
}

}  // namespace korvanthel::registration
