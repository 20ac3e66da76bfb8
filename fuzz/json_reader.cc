// SPDX-License-Identifier: LGPL-2.1-or-later
// The JSON reader: one text read whole, byte by byte and in random pieces must give the same value
// or the same error, the reader's state after the last piece must agree with finish(), and a value
// read must come back unchanged through both writers.
#include <string>

#include "base/json.h"
#include "fuzz_target.h"

namespace korvanthel::fuzz {
namespace {

using json::ErrorClass;
using json::ParseError;
using json::Parser;
using json::Value;

bool same_error(const ParseError& a, const ParseError& b) {
  return a.error_class == b.error_class && a.message == b.message && a.line == b.line &&
         a.column == b.column;
}

bool same_result(const Result<Value, ParseError>& a, const Result<Value, ParseError>& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? a.value() == b.value() : same_error(a.error(), b.error());
}

// The text ends inside a number (or with one), the only token that only the end completes.
bool ends_in_number(std::string_view text) {
  return !text.empty() &&
         std::string_view("0123456789.eE+-").find(text.back()) != std::string_view::npos;
}

Result<Value, ParseError> read_in_pieces(const std::vector<std::string_view>& pieces,
                                         bool number_at_end) {
  Parser parser;
  const Parser::State state = feed_all(parser, pieces, Parser::State::NeedMore);
  ParseError failed_with;
  if (state == Parser::State::Failed) failed_with = parser.error();
  Result<Value, ParseError> result = parser.finish();
  switch (state) {
    case Parser::State::Complete:
      if (!result.ok()) violated("a complete text failed at its end");
      break;
    case Parser::State::Failed:
      if (result.ok() || !same_error(result.error(), failed_with))
        violated("finish() does not repeat the error of the failed state");
      break;
    case Parser::State::NeedMore:
      // A reader that waits for more must only fail at the end because the text was cut short,
      // or on a number that only the end completed.
      if (!result.ok() && result.error().error_class != ErrorClass::Incomplete && !number_at_end)
        violated("a text the reader waited on failed for another reason than its end");
      break;
  }
  return result;
}

void check_round_trip(const Value& value) {
  Result<Value, ParseError> compact = json::parse(json::write_compact(value));
  if (!compact.ok() || !(compact.value() == value)) violated("compact text does not read back");
  Result<Value, ParseError> pretty = json::parse(json::write_pretty(value));
  if (!pretty.ok() || !(pretty.value() == value)) violated("pretty text does not read back");
}

}  // namespace
}  // namespace korvanthel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvanthel::fuzz;
  if (size > kMaxInput) return -1;
  const std::string_view text = as_text(data, size);
  const bool number = ends_in_number(text);
  const auto whole = korvanthel::json::parse(text);
  if (!same_result(whole, read_in_pieces({text}, number))) violated("parse() and one feed differ");
  check_splits(
      text, [&](const pieces::Pieces& split) { return read_in_pieces(split, number); },
      [&](const auto& read) { return same_result(whole, read); });
  if (whole.ok()) check_round_trip(whole.value());
  return 0;
}
