// Text from the command line or from a file, quoted for a message: a JSON string literal, so
// that control characters cannot reach the terminal.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace korvanthel::registration {

inline std::string quote(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

}  // namespace korvanthel::registration
