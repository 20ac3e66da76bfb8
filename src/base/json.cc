// The JSON value tree and UTF-8 validation.
#include "base/json.h"

namespace korvanthel::json {

namespace {

const Value& null_value() {
  static const Value kNull;
  return kNull;
}

// Width of a UTF-8 sequence by its first byte; 0 for a byte that cannot start one.
int sequence_width(unsigned char first) {
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

// The accepted range of the second byte, which excludes overlongs, surrogates and > U+10FFFF.
bool second_byte_ok(unsigned char first, unsigned char second) {
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (first == 0xE0) lo = 0xA0;
  if (first == 0xED) hi = 0x9F;
  if (first == 0xF0) lo = 0x90;
  if (first == 0xF4) hi = 0x8F;
  return second >= lo && second <= hi;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Value& Object::insert(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

const Value* Object::find(std::string_view key) const {
  for (const Member& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (Member& member : members_) {
    if (member.first == key) return &member.second;
  }
  return nullptr;
}

void Object::append_unchecked(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
}

double Number::as_double() const {
  switch (repr.index()) {
    case 0: return static_cast<double>(std::get<0>(repr));
    case 1: return static_cast<double>(std::get<1>(repr));
    default: return std::get<2>(repr);
  }
}

Value::Value(std::int64_t n) {
  if (n >= 0) {
    data_ = Number{static_cast<std::uint64_t>(n)};
  } else {
    data_ = Number{n};
  }
}

const Value& Value::operator[](std::string_view key) const {
  if (!is_object()) return null_value();
  const Value* found = as_object().find(key);
  return found != nullptr ? *found : null_value();
}

const Value& Value::operator[](std::size_t index) const {
  if (!is_array() || index >= as_array().size()) return null_value();
  return as_array()[index];
}

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const int width = sequence_width(first);
    if (width == 0) return Utf8Error{i, 1};
    // Each further byte either continues the sequence or ends the invalid prefix there.
    for (int k = 1; k < width; ++k) {
      if (i + k >= size) return Utf8Error{i, 0};
      const unsigned char byte = data[i + k];
      const bool ok = k == 1 ? second_byte_ok(first, byte) : is_continuation(byte);
      if (!ok) return Utf8Error{i, static_cast<std::size_t>(k)};
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes).has_value(); }

std::string Utf8Error::to_string() const {
  if (error_len == 0) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
  }
  return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
         std::to_string(valid_up_to);
}

}  // namespace korvanthel::json
