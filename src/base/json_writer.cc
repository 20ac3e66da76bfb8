// SPDX-License-Identifier: LGPL-2.1-or-later
// The compact, pretty and diagnostic renderings of a JSON value.
#include <charconv>
#include <cmath>

#include "base/control_escape.h"
#include "base/hex.h"
#include "base/json.h"

namespace korvanthel::json {

namespace {

// Integers go out as to_chars gives them. A double gets its shortest round-trip text, adjusted so
// that it doesn't look like an integer: 1.0 becomes "1.0", while 1e22 is marked by its exponent
// alone. That shortest text fits easily in 64 characters, so the result's error code isn't
// consulted.
void write_number(const Number& number, std::string& out) {
  char text[64];
  std::to_chars_result result{};
  if (number.is_unsigned()) {
    result = std::to_chars(text, text + sizeof text, number.as_unsigned());
  } else if (number.is_signed()) {
    result = std::to_chars(text, text + sizeof text, number.as_signed());
  } else {
    const double value = std::get<double>(number.repr);
    if (!std::isfinite(value)) {
      out += "null";  // JSON has no text for these
      return;
    }
    result = std::to_chars(text, text + sizeof text, value);
    std::string_view written(text, static_cast<std::size_t>(result.ptr - text));
    const std::size_t e = written.find('e');
    if (e == std::string_view::npos) {
      out.append(written);
      // Keeps a double a double when read back: "1" would come back as an integer.
      if (written.find('.') == std::string_view::npos) out += ".0";
      return;
    }
    // "1e+22" and "1.5e-07" as "1e22" and "1.5e-7".
    out.append(written.substr(0, e + 1));
    // For "1.5e-07", e is 3: "1.5e" is already out, the minus is copied and stepped over, the zero
    // at index 5 is skipped, and "7" is appended. A plus is stepped over without being copied. The
    // size test in the loop leaves at least one exponent digit.
    std::size_t digits = e + 1;
    if (written[digits] == '-') out.push_back('-');
    if (written[digits] == '+' || written[digits] == '-') ++digits;
    while (digits + 1 < written.size() && written[digits] == '0') ++digits;
    out.append(written.substr(digits));
    return;
  }
  out.append(text, result.ptr);
}

// Declared ahead because arrays and objects call back into it for their elements.
void write_value(const Value& value, std::string& out, int indent, int level);

void newline(std::string& out, int indent, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

// Elements sit one level deeper than the brackets. With indent 2 at level 0, each element follows
// a line break and two spaces, and the closing bracket returns to column zero.
void write_array(const Array& array, std::string& out, int indent, int level) {
  out.push_back('[');
  bool first = true;
  for (const Value& element : array) {
    if (!first) out.push_back(',');
    first = false;
    if (indent > 0) newline(out, indent, level + 1);
    write_value(element, out, indent, level + 1);
  }
  // An empty array stays "[]" in the pretty form too, as neither this break nor the one in the
  // loop is written.
  if (indent > 0 && !array.empty()) newline(out, indent, level);
  out.push_back(']');
}

void write_object(const Object& object, std::string& out, int indent, int level) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member] : object) {
    if (!first) out.push_back(',');
    first = false;
    if (indent > 0) newline(out, indent, level + 1);
    write_string(key, out);
    out += indent > 0 ? ": " : ":";
    write_value(member, out, indent, level + 1);
  }
  if (indent > 0 && !object.empty()) newline(out, indent, level);
  out.push_back('}');
}

// indent 0 is the compact form.
void write_value(const Value& value, std::string& out, int indent, int level) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; break;
    case Kind::Number: write_number(value.as_number(), out); break;
    case Kind::String: write_string(value.as_string(), out); break;
    case Kind::Array: write_array(value.as_array(), out, indent, level); break;
    case Kind::Object: write_object(value.as_object(), out, indent, level); break;
  }
}

// Text from outside (a browser's command, a broker's answer) must not reach a terminal as control
// characters, C1 ones included.
void debug_string(std::string_view text, std::string& out) {
  out.push_back('"');
  control_escape::append(text, control_escape::Style::Debug, out);
  out.push_back('"');
}

// Doubles as plain decimal digits without an exponent: the shortest digits that read back to the
// same double, padded with zeros to the decimal point.
void debug_number(const Number& number, std::string& out) {
  if (!number.is_float()) {
    write_number(number, out);
    return;
  }
  const double value = std::get<double>(number.repr);
  // Non-finite values keep their names here, where write_number reduces them to null.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char text[64];
  // Scientific form puts exactly one digit before the point, so the digits and the exponent
  // together fix where the decimal point belongs.
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  std::string_view written(text, static_cast<std::size_t>(result.ptr - text));
  // The sign has to go first, because the erase below expects the decimal point at index 1.
  // Negative zero keeps its sign and comes out as "-0".
  if (written.front() == '-') {
    out.push_back('-');
    written.remove_prefix(1);
  }
  const std::size_t e = written.find('e');
  std::string digits(written.substr(0, e));
  // A single digit, as in "5e-07", comes without a point, so there is nothing to erase.
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so only the plus is skipped.
  std::from_chars(written.data() + e + (written[e + 1] == '+' ? 2 : 1),
                  written.data() + written.size(), exponent);
  const long point = exponent + 1;  // digits before the decimal point
  const long count = static_cast<long>(digits.size());
  // 1500 is "1.5e+03": digits "15", point 4, count 2, so two zeros follow. No ".0" is added, so
  // the double 1.0 reads "1" here.
  if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else if (point > 0) {
    // 12.5 is "1.25e+01": digits "125" and point 2 give "12" and "5" around the point.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    // 1.5e-07 has point -6, so six zeros precede "15". For 0.5 the point is 0 and no zero is
    // added.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
}

// Wraps each value in the name of its kind, on one line and recursively: [1,null] becomes Array
// [Number(1), Null].
void debug_value(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Kind::Null: out += "Null"; return;
    case Kind::Bool: out += value.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case Kind::Number:
      out += "Number(";
      debug_number(value.as_number(), out);
      out.push_back(')');
      return;
    case Kind::String:
      out += "String(";
      debug_string(value.as_string(), out);
      out.push_back(')');
      return;
    case Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_value(element, out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, member] : value.as_object()) {
        if (!first) out += ", ";
        first = false;
        debug_string(key, out);
        out += ": ";
        debug_value(member, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

// Copies unescaped stretches whole and breaks them only at a quote, a backslash or a byte below
// 0x20. Bytes from 0x80 up pass through unchanged and aren't checked as UTF-8.
void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    // Flush what precedes the escaped byte before writing its escape, then restart the run just
    // past it, so the raw byte is never copied.
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Only bytes below 0x20 without a short escape get here, so the first two hex digits are
        // zero and the byte supplies the last two.
        out += "\\u00";
        out.push_back(hex::kLowerDigits[b >> 4]);
        out.push_back(hex::kLowerDigits[b & 0xF]);
    }
  }
  // When the last byte was escaped, run equals the size, and substr then yields an empty tail.
  out.append(text.substr(run));
  out.push_back('"');
}

// Appends to out without clearing it, so text already there is kept.
void write_compact(const Value& value, std::string& out) { write_value(value, out, 0, 0); }

std::string write_compact(const Value& value) {
  std::string out;
  write_value(value, out, 0, 0);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  write_value(value, out, 2, 0);
  return out;
}

std::string debug_render(const Value& value) {
  std::string out;
  debug_value(value, out);
  return out;
}

}  // namespace korvanthel::json
