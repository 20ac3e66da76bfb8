// The outcome of reading a JSON text, or of decoding a daemon response, as one line of text, so
// that outcomes recorded once can be compared with what the readers give now.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"

namespace korvanthel::testing {

inline std::string class_text(json::ErrorClass error_class) {
  return error_class == json::ErrorClass::Incomplete ? "incomplete" : "other";
}

// "ok <compact text>" or "error <class> <message at line L column C>".
inline std::string json_outcome_text(const Result<json::Value, json::ParseError>& result) {
  if (result.ok()) return "ok " + json::write_compact(result.value());
  return "error " + class_text(result.error().error_class) + " " + result.error().to_string();
}

// Lines of hexadecimal digits to bytes and back, for texts that need not be UTF-8.
inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace korvanthel::testing
