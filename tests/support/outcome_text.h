// SPDX-License-Identifier: LGPL-2.1-or-later
// The outcome of reading a JSON text, or of decoding a daemon response, as one line of text, so
// that outcomes recorded once can be compared with what the readers give now.
#pragma once

#include <fstream>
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

// Calls check(name, text, outcome) for each line "name<TAB>hex<TAB>outcome" of a file of recorded
// outcomes; returns how many there were (-1: the file cannot be read).
template <class Check>
int for_each_recorded(const std::string& path, Check&& check) {
  std::ifstream recorded(path);
  if (!recorded.is_open()) return -1;
  std::string line;
  int count = 0;
  while (std::getline(recorded, line)) {
    const std::size_t tab = line.find('\t');
    const std::size_t second = line.find('\t', tab + 1);
    check(line.substr(0, tab), from_hex(std::string_view(line).substr(tab + 1, second - tab - 1)),
          line.substr(second + 1));
    ++count;
  }
  return count;
}

}  // namespace korvanthel::testing
