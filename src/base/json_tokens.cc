// The string and number tokens of the JSON reader. Messages and positions follow the wording of
// the widely used serde_json reader, which callers print verbatim.
#include "base/json_tokens.h"

#include <charconv>
#include <cmath>

namespace korvanthel::json::detail {

namespace {

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

int hex_digit(unsigned char b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// True when the number text's magnitude is at least 1: tells overflow from underflow once the
// conversion has reported that the value is out of the double range.
bool magnitude_at_least_one(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t i = text[0] == '-' ? 1 : 0;
  std::int64_t scale = 0;  // decimal exponent of the leading digit, plus one
  if (text[i] != '0') {
    for (; i < size && is_digit(static_cast<unsigned char>(text[i])); ++i) ++scale;
  } else if (++i < size && text[i] == '.') {
    for (++i; i < size && text[i] == '0'; ++i) --scale;
  }
  while (i < size && (text[i] == '.' || is_digit(static_cast<unsigned char>(text[i])))) ++i;
  std::int64_t exponent = 0;
  if (i < size) {
    ++i;  // the 'e'
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    for (; i < size && exponent < 1'000'000'000'000; ++i) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  return exponent + scale > 0;
}

void set(Fault& fault, const char* message, const Position& at) {
  fault.message = message;
  fault.at = at;
}

}  // namespace

// --- strings ----------------------------------------------------------------------------------

void StringToken::begin() {
  text_.clear();
  step_ = Step::Plain;
  bad_utf8_ = false;
  utf8_need_ = 0;
}

std::size_t StringToken::feed(const unsigned char* data, std::size_t i, std::size_t n, Position& pos,
                              Fault& fault) {
  while (i < n && step_ != Step::Done && fault.message == nullptr) {
    if (step_ == Step::Plain) {
      i = plain_run(data, i, n, pos);
      if (i == n) break;
    }
    const unsigned char b = data[i++];
    switch (step_) {
      case Step::Plain: special_byte(b, pos, fault); break;
      case Step::Escape: escape_byte(b, pos, fault); break;
      case Step::Hex: hex_byte(b, pos, fault); break;
      default: pair_byte(b, pos, fault); break;
    }
  }
  return i;
}

// Copies ordinary bytes in bulk; no line feed can be among them.
std::size_t StringToken::plain_run(const unsigned char* data, std::size_t i, std::size_t n, Position& pos) {
  const std::size_t start = i;
  while (i < n) {
    const unsigned char b = data[i];
    if (b == '"' || b == '\\' || b < 0x20) break;
    utf8_byte(b);
    ++i;
  }
  text_.append(reinterpret_cast<const char*>(data + start), i - start);
  pos.column += i - start;
  return i;
}

void StringToken::utf8_byte(unsigned char b) {
  if (bad_utf8_) return;
  if (utf8_need_ > 0) {
    if (b < utf8_lo_ || b > utf8_hi_) {
      bad_utf8_ = true;
      return;
    }
    --utf8_need_;
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    return;
  }
  if (b < 0x80) return;
  // The second byte's range excludes overlongs, surrogates and code points above U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_need_ = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_need_ = 2;
    if (b == 0xE0) utf8_lo_ = 0xA0;
    if (b == 0xED) utf8_hi_ = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_need_ = 3;
    if (b == 0xF0) utf8_lo_ = 0x90;
    if (b == 0xF4) utf8_hi_ = 0x8F;
  } else {
    bad_utf8_ = true;
  }
}

// A quote, a backslash or a control character.
void StringToken::special_byte(unsigned char b, Position& pos, Fault& fault) {
  pos.advance(b);
  if (b == '"') {
    if (bad_utf8_ || utf8_need_ > 0) {
      set(fault, "invalid unicode code point", pos);
    } else {
      step_ = Step::Done;
    }
  } else if (b == '\\') {
    if (utf8_need_ > 0) bad_utf8_ = true;  // an escape cannot continue a raw sequence
    utf8_need_ = 0;
    step_ = Step::Escape;
  } else {
    set(fault, "control character (\\u0000-\\u001F) found while parsing a string", pos);
  }
}

void StringToken::escape_byte(unsigned char b, Position& pos, Fault& fault) {
  pos.advance(b);
  char decoded = 0;
  switch (b) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': begin_hex(false); return;
    default: set(fault, "invalid escape", pos); return;
  }
  text_.push_back(decoded);
  step_ = Step::Plain;
}

void StringToken::begin_hex(bool second) {
  hex_count_ = 0;
  hex_value_ = 0;
  hex_valid_ = true;
  hex_second_ = second;
  step_ = Step::Hex;
}

// Four bytes are taken before they are judged, so a short escape is "invalid escape" too.
void StringToken::hex_byte(unsigned char b, Position& pos, Fault& fault) {
  pos.advance(b);
  const int digit = hex_digit(b);
  if (digit < 0) hex_valid_ = false;
  hex_value_ = (hex_value_ << 4) | static_cast<std::uint32_t>(digit & 0xF);
  if (++hex_count_ < 4) return;
  if (!hex_valid_) {
    set(fault, "invalid escape", pos);
    return;
  }
  const bool low = hex_value_ >= 0xDC00 && hex_value_ <= 0xDFFF;
  const bool high = hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF;
  if (hex_second_ || low) {
    if (!hex_second_ || !low) {
      set(fault, "lone leading surrogate in hex escape", pos);
      return;
    }
    append_code_point(text_, 0x10000 + ((high_surrogate_ - 0xD800) << 10) + (hex_value_ - 0xDC00));
    step_ = Step::Plain;
  } else if (high) {
    high_surrogate_ = hex_value_;
    step_ = Step::PairBackslash;
  } else {
    append_code_point(text_, hex_value_);
    step_ = Step::Plain;
  }
}

// The "\u" that must follow a leading surrogate.
void StringToken::pair_byte(unsigned char b, Position& pos, Fault& fault) {
  pos.advance(b);
  const unsigned char wanted = step_ == Step::PairBackslash ? '\\' : 'u';
  if (b != wanted) {
    set(fault, "unexpected end of hex escape", pos);
  } else if (wanted == '\\') {
    step_ = Step::PairU;
  } else {
    begin_hex(true);
  }
}

// --- numbers ----------------------------------------------------------------------------------

void NumberToken::begin(unsigned char first) {
  text_.assign(1, static_cast<char>(first));
  is_float_ = false;
  step_ = first == '-' ? Step::AfterMinus : first == '0' ? Step::Zero : Step::Integer;
}

bool NumberToken::feed(unsigned char b, Position& pos, Fault& fault) {
  switch (step_) {
    case Step::AfterMinus:
    case Step::AfterSign:
      pos.advance(b);
      if (!is_digit(b)) {
        set(fault, "invalid number", pos);
        return true;
      }
      step_ = step_ == Step::AfterSign ? Step::Exponent : b == '0' ? Step::Zero : Step::Integer;
      break;
    case Step::Zero:
      if (is_digit(b)) {
        set(fault, "invalid number", pos.after(b));
        return true;
      }
      return after_digits(b, pos);
    case Step::Integer:
    case Step::Fraction:
      if (!is_digit(b)) return after_digits(b, pos);
      pos.advance(b);
      break;
    case Step::AfterDot:
      if (!is_digit(b)) {
        set(fault, "invalid number", pos.after(b));
        return true;
      }
      pos.advance(b);
      step_ = Step::Fraction;
      break;
    case Step::AfterE:
      pos.advance(b);
      if (b == '+' || b == '-') {
        step_ = Step::AfterSign;
      } else if (is_digit(b)) {
        step_ = Step::Exponent;
      } else {
        set(fault, "invalid number", pos);
        return true;
      }
      break;
    case Step::Exponent:
      if (!is_digit(b)) return false;
      pos.advance(b);
      break;
  }
  text_.push_back(static_cast<char>(b));
  return true;
}

// After the digits of the integer or the fraction part.
bool NumberToken::after_digits(unsigned char b, Position& pos) {
  if (b == '.' && step_ != Step::Fraction) {
    step_ = Step::AfterDot;
  } else if (b == 'e' || b == 'E') {
    step_ = Step::AfterE;
  } else {
    return false;
  }
  pos.advance(b);
  is_float_ = true;
  text_.push_back(static_cast<char>(b));
  return true;
}

bool NumberToken::can_end() const {
  return step_ == Step::Zero || step_ == Step::Integer || step_ == Step::Fraction || step_ == Step::Exponent;
}

Number NumberToken::finish(const Position& pos, Fault& fault) const {
  const char* first = text_.data();
  const char* last = first + text_.size();
  const bool negative = text_[0] == '-';
  if (!is_float_) {
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
    if (ec == std::errc() && ptr == last) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) return Number{magnitude};
      if (magnitude != 0 && magnitude <= kMinMagnitude) return Number{static_cast<std::int64_t>(0 - magnitude)};
      // -0 and integers below the i64 range are doubles, as in a permissive reader.
    }
  }
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range && !magnitude_at_least_one(text_)) {
    return Number{negative ? -0.0 : 0.0};
  }
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) {
    set(fault, "number out of range", pos);
    return Number{0.0};
  }
  return Number{value};
}

}  // namespace korvanthel::json::detail
