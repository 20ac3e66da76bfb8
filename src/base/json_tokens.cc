// SPDX-License-Identifier: LGPL-2.1-or-later
// The string and number tokens of the JSON reader. Messages follow the wording of the widely used
// serde_json reader, which callers print verbatim.
#include "json_tokens.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "base/byte_scan.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace korvanthel::json::detail {

namespace {

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

// Writes one to four bytes and checks nothing: callers must pass no surrogate and nothing above
// U+10FFFF. U+20AC takes the three-byte branch and gives E2 82 AC.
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
  // Only the place of the leading non-zero digit and the exponent are compared, so no digit is
  // converted. "123e-400" has scale 3 and exponent -400, sum -397, so it is below 1. "0.001e5" has
  // scale -2 and exponent 5, sum 3, so it is at least 1 (it is 100).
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
    // The loop stops once the exponent reaches 10^12, so it stays below 10^13 and a very long run
    // of exponent digits cannot overflow the 64-bit integer.
    for (; i < size && exponent < 1'000'000'000'000; ++i)
      exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  return exponent + scale > 0;
}

// A non-null message is what callers test for failure; `at` is an index into the current piece,
// not into the whole text.
void set(TokenFault& fault, const char* message, std::size_t at) {
  fault.message = message;
  fault.at = at;
}

// Moves i over the whole chunks from it on that hold no quote, backslash or control byte; true
// when it stopped at one. non_ascii as for find_special.
template <class Chunk>
[[gnu::always_inline]] inline bool find_in_chunks(const unsigned char* data, std::size_t& i,
                                                  std::size_t n, bool& non_ascii) {
  // High bits are gathered here and merged into non_ascii on the way out. The flag is only ever
  // raised, so the caller must set it to false before a scan.
  std::uint32_t high = 0;
  for (; i + Chunk::kSize <= n; i += Chunk::kSize) {
    const Chunk chunk(data + i);
    const std::uint32_t special = (chunk.equal('"') | chunk.equal('\\') | chunk.below(0x20)).bits();
    const std::uint32_t chunk_high = chunk.non_ascii().bits();
    if (special != 0) {
      // A high bit after the special byte only costs a check of the bytes before it.
      non_ascii = non_ascii || (high | chunk_high) != 0;
      // The lowest set bit of the mask stands for the first special byte of the chunk, so its bit
      // number is the distance to add to i.
      i += static_cast<std::size_t>(std::countr_zero(special));
      return true;
    }
    high |= chunk_high;
  }
  non_ascii = non_ascii || high != 0;
  return false;
}

}  // namespace

// Index of the first quote, backslash or control byte in data[i..n), or n; `non_ascii` is set
// when a byte at or above 0x80 may lie before it.
std::size_t find_special(const unsigned char* data, std::size_t i, std::size_t n, bool& non_ascii) {
  // Each pass goes on from where the one before left i. The widest chunks cover the bulk, and
  // narrower ones take the tail that no longer fills a chunk, so nothing is read at or past n.
  if (find_in_chunks<byte_scan::Widest>(data, i, n, non_ascii)) return i;
  if constexpr (!std::is_same_v<byte_scan::Widest, byte_scan::Word>) {
    if (find_in_chunks<byte_scan::Word>(data, i, n, non_ascii)) return i;
  }
  if (find_in_chunks<byte_scan::Byte>(data, i, n, non_ascii)) return i;
  return n;
}

namespace {

// Four hexadecimal digits at data[i..i+4), or -1.
long hex4(const unsigned char* data, std::size_t i) {
  // The caller must have checked that four bytes are there. A result of -1 lies below every
  // surrogate bound, so a range check on the low unit rejects it too.
  long value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int digit = hex::digit_value(static_cast<char>(data[k]));
    if (digit < 0) return -1;
    value = value << 4 | digit;
  }
  return value;
}

// A plain run data[i..j) appended to `out`, when it is well-formed UTF-8 on its own.
bool append_run(const unsigned char* data, std::size_t i, std::size_t j, bool non_ascii,
                std::string& out) {
  const std::string_view run(reinterpret_cast<const char*>(data + i), j - i);
  // Validation is skipped for pure ASCII. The run must be well-formed by itself, because its
  // neighbours are an escape, a quote or a control byte, none of which can continue a sequence.
  if (non_ascii && !utf8::is_valid(run)) return false;
  out.append(run);
  return true;
}

}  // namespace

// Fast path for a string whose closing quote lies in this piece; data[i] is the byte after the
// opening quote. False means only that the fast path does not apply: the piece ends too early or
// the string is malformed. The parser then reads the same bytes again through StringToken, which
// finds the exact fault, so none is reported here. On success `text` points into either `data` or
// `scratch` and lasts only as long as those bytes stay unchanged.
bool read_whole_string(const unsigned char* data, std::size_t i, std::size_t n,
                       std::string& scratch, std::string_view& text, std::size_t& next) {
  bool non_ascii = false;
  std::size_t j = find_special(data, i, n, non_ascii);
  if (j == n) return false;
  if (data[j] == '"') {
    // Without escapes the text is a view of the input, with no copy.
    text = std::string_view(reinterpret_cast<const char*>(data + i), j - i);
    if (non_ascii && !utf8::is_valid(text)) return false;
    next = j + 1;
    return true;
  }
  scratch.clear();
  if (!append_run(data, i, j, non_ascii, scratch)) return false;
  // data[j] is a backslash or a control byte; a raw sequence cannot go on past either.
  while (data[j] == '\\') {
    if (j + 1 >= n) return false;
    switch (data[j + 1]) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        if (j + 6 > n) return false;
        const long unit = hex4(data, j + 2);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit < 0xD800 || unit > 0xDBFF) {
          append_code_point(scratch, static_cast<std::uint32_t>(unit));
          // Skips the four digits; the common step after the switch skips the backslash and the
          // letter.
          j += 4;
          break;
        }
        if (j + 12 > n || data[j + 6] != '\\' || data[j + 7] != 'u') return false;
        const long low = hex4(data, j + 8);
        if (low < 0xDC00 || low > 0xDFFF) return false;
        append_code_point(scratch, static_cast<std::uint32_t>(0x10000 + ((unit - 0xD800) << 10) +
                                                              (low - 0xDC00)));
        j += 10;
        break;
      }
      default: return false;
    }
    j += 2;
    // Cleared for each run, so that an earlier non-ASCII run does not force a check of later ASCII
    // ones.
    non_ascii = false;
    const std::size_t k = find_special(data, j, n, non_ascii);
    if (k == n || !append_run(data, j, k, non_ascii, scratch)) return false;
    if (data[k] == '"') {
      text = scratch;
      next = k + 1;
      return true;
    }
    j = k;
  }
  // The run stopped at a control byte.
  return false;
}

// --- strings ----------------------------------------------------------------------------------

void StringToken::begin() {
  buffer_.clear();
  buffered_ = false;
  step_ = Step::Plain;
  utf8_.reset();
}

// Once anything is kept, the final text comes from buffer_ rather than from the piece. Even an
// empty run matters here, since it still sets buffered_.
void StringToken::keep(const unsigned char* data, std::size_t from, std::size_t to) {
  buffer_.append(reinterpret_cast<const char*>(data + from), to - from);
  buffered_ = true;
}

// Returns the index after the bytes consumed. It stops at the end of the piece, after the closing
// quote (step Done), or after the byte that raised a fault. All state sits in members, so a piece
// may end anywhere, even inside an escape or a UTF-8 sequence.
std::size_t StringToken::feed(const unsigned char* data, std::size_t i, std::size_t n,
                              TokenFault& fault) {
  while (i < n) {
    if (step_ != Step::Plain) {
      const unsigned char b = data[i];
      switch (step_) {
        case Step::Escape: escape_byte(b, i, fault); break;
        case Step::Hex: hex_byte(b, i, fault); break;
        default: pair_byte(b, i, fault); break;
      }
      ++i;
      if (fault.message != nullptr) return i;
      continue;
    }
    // A plain run: no line feed can be among its bytes.
    bool non_ascii = false;
    const std::size_t j = find_special(data, i, n, non_ascii);
    // ASCII runs bypass the checker unless a sequence is still open from the last piece. If one
    // piece ends in C3 and the next starts with "a", that "a" must be fed so that the broken
    // sequence is noticed.
    if (non_ascii || utf8_.in_sequence()) utf8_.feed(data + i, j - i);
    if (j == n) {
      // The token holds no reference to the piece between calls, so the unfinished run is copied.
      keep(data, i, j);
      return n;
    }
    const unsigned char b = data[j];
    if (b == '"') {
      // Malformed UTF-8 is reported only here, at the closing quote and not at the bad byte.
      if (!utf8_.complete()) {
        set(fault, "invalid unicode code point", j);
      } else if (buffered_) {
        keep(data, i, j);
        // The view is good until buffer_ changes, which begin() does for the next string.
        text_ = buffer_;
        step_ = Step::Done;
      } else {
        text_ = std::string_view(reinterpret_cast<const char*>(data + i), j - i);
        step_ = Step::Done;
      }
      return j + 1;
    }
    if (b == '\\') {
      // Called even when the run is empty: it marks the text as buffered, and the decoded escape
      // is then appended to buffer_.
      keep(data, i, j);
      utf8_.interrupt();  // an escape cannot continue a raw sequence
      step_ = Step::Escape;
      i = j + 1;
      continue;
    }
    set(fault, "control character (\\u0000-\\u001F) found while parsing a string", j);
    return j + 1;
  }
  return i;
}

void StringToken::escape_byte(unsigned char b, std::size_t at, TokenFault& fault) {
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
    // Returns early because the step is now Hex; falling through would append a byte and go back
    // to Plain.
    case 'u': begin_hex(false); return;
    default: set(fault, "invalid escape", at); return;
  }
  buffer_.push_back(decoded);
  step_ = Step::Plain;
}

// Leaves high_surrogate_ alone, since the second unit of a pair still has to be joined with it.
void StringToken::begin_hex(bool second) {
  hex_count_ = 0;
  hex_value_ = 0;
  hex_valid_ = true;
  hex_second_ = second;
  step_ = Step::Hex;
}

// Four bytes are taken before they are judged, so a short escape is "invalid escape" too.
void StringToken::hex_byte(unsigned char b, std::size_t at, TokenFault& fault) {
  const int digit = hex::digit_value(static_cast<char>(b));
  if (digit < 0) hex_valid_ = false;
  // A bad digit gives a meaningless value here, but hex_valid_ is already false and the value is
  // never used.
  hex_value_ = (hex_value_ << 4) | static_cast<std::uint32_t>(digit & 0xF);
  if (++hex_count_ < 4) return;
  if (!hex_valid_) {
    set(fault, "invalid escape", at);
    return;
  }
  const bool low = hex_value_ >= 0xDC00 && hex_value_ <= 0xDFFF;
  const bool high = hex_value_ >= 0xD800 && hex_value_ <= 0xDBFF;
  if (hex_second_ || low) {
    if (!hex_second_ || !low) {
      set(fault, "lone leading surrogate in hex escape", at);
      return;
    }
    append_code_point(buffer_,
                      0x10000 + ((high_surrogate_ - 0xD800) << 10) + (hex_value_ - 0xDC00));
    step_ = Step::Plain;
  } else if (high) {
    high_surrogate_ = hex_value_;
    step_ = Step::PairBackslash;
  } else {
    append_code_point(buffer_, hex_value_);
    step_ = Step::Plain;
  }
}

// The "\u" that must follow a leading surrogate.
void StringToken::pair_byte(unsigned char b, std::size_t at, TokenFault& fault) {
  // Two steps share this function: the backslash first, then the "u", which starts the second
  // group of four digits.
  const unsigned char wanted = step_ == Step::PairBackslash ? '\\' : 'u';
  if (b != wanted) {
    set(fault, "unexpected end of hex escape", at);
  } else if (wanted == '\\') {
    step_ = Step::PairU;
  } else {
    begin_hex(true);
  }
}

// --- numbers ----------------------------------------------------------------------------------

void NumberToken::begin(const unsigned char* data, std::size_t at) {
  // Takes in the first byte, '-' or a digit, so feed() must start at the byte after it. The bytes
  // stay in the piece, and start_ marks where the number begins.
  const unsigned char first = data[at];
  buffer_.clear();
  buffered_ = false;
  start_ = at;
  is_float_ = false;
  step_ = first == '-' ? Step::AfterMinus : first == '0' ? Step::Zero : Step::Integer;
}

std::size_t NumberToken::feed(const unsigned char* data, std::size_t i, std::size_t n,
                              TokenFault& fault) {
  for (; i < n; ++i) {
    const unsigned char b = data[i];
    switch (step_) {
      case Step::AfterMinus:
      case Step::AfterSign:
        if (!is_digit(b)) {
          set(fault, "invalid number", i);
          return i + 1;
        }
        // A leading zero gets its own step so that "01" is refused; in an exponent, leading zeros
        // are fine.
        step_ = step_ == Step::AfterSign ? Step::Exponent : b == '0' ? Step::Zero : Step::Integer;
        break;
      case Step::Zero:
        if (is_digit(b)) {
          set(fault, "invalid number", i);
          return i + 1;
        }
        [[fallthrough]];
      case Step::Integer:
      case Step::Fraction:
        if (is_digit(b)) break;
        // A second dot is not a fault here: "1.2.3" ends the number before the second dot, and the
        // parser then judges what follows.
        if (b == '.' && step_ != Step::Fraction) {
          step_ = Step::AfterDot;
        } else if (b == 'e' || b == 'E') {
          step_ = Step::AfterE;
        } else {
          return i;
        }
        // Reached only after a dot or an exponent letter, so "1e2" becomes a double although its
        // value is whole.
        is_float_ = true;
        break;
      case Step::AfterDot:
        if (!is_digit(b)) {
          set(fault, "invalid number", i);
          return i + 1;
        }
        step_ = Step::Fraction;
        break;
      case Step::AfterE:
        if (b == '+' || b == '-') {
          step_ = Step::AfterSign;
        } else if (is_digit(b)) {
          step_ = Step::Exponent;
        } else {
          set(fault, "invalid number", i);
          return i + 1;
        }
        break;
      case Step::Exponent:
        if (!is_digit(b)) return i;
        break;
    }
  }
  // The number may go on in the next piece; the caller must then call keep() before this piece is
  // gone.
  return n;
}

void NumberToken::keep(const unsigned char* data, std::size_t n) {
  buffer_.append(reinterpret_cast<const char*>(data + start_), n - start_);
  buffered_ = true;
  // In the next piece the number continues from index 0.
  start_ = 0;
}

bool NumberToken::can_end() const {
  // The other steps still need a digit, as in "-", "1.", "1e" or "1e+".
  return step_ == Step::Zero || step_ == Step::Integer || step_ == Step::Fraction ||
         step_ == Step::Exponent;
}

bool NumberToken::finish(const unsigned char* data, std::size_t end, Number& out) {
  if (!buffered_) {
    return convert(std::string_view(reinterpret_cast<const char*>(data + start_), end - start_),
                   is_float_, out);
  }
  // At the end of the text the parser passes a null pointer and 0. keep() has set start_ to 0 by
  // then, so nothing is appended and the pointer is not read.
  if (end > start_) buffer_.append(reinterpret_cast<const char*>(data + start_), end - start_);
  return convert(buffer_, is_float_, out);
}

bool NumberToken::convert(std::string_view text, bool is_float, Number& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  const bool negative = text[0] == '-';
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // from_chars takes no minus sign for an unsigned type, so it is skipped and applied
    // afterwards.
    auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
    if (ec == std::errc() && ptr == last) {
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (!negative) {
        out = Number{magnitude};
        return true;
      }
      if (magnitude != 0 && magnitude <= kMinMagnitude) {
        // Unsigned subtraction wraps, so even 2^63 turns into the lowest i64 without a signed
        // overflow.
        out = Number{static_cast<std::int64_t>(0 - magnitude)};
        return true;
      }
      // -0 and integers below the i64 range are doubles, as in a permissive reader.
    }
  }
  // Also reached by integers that fit neither 64-bit type: 18446744073709551616 (2^64) becomes a
  // double, and "-0" keeps its sign as -0.0.
  double value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Out of range covers both directions. "1e-400" is too small and becomes a zero with the sign of
  // the text; "1e400" is too large and fails below, which the parser reports as "number out of
  // range".
  if (ec == std::errc::result_out_of_range && !magnitude_at_least_one(text)) {
    out = Number{negative ? -0.0 : 0.0};
    return true;
  }
  if (ec != std::errc() || ptr != last || !std::isfinite(value)) return false;
  out = Number{value};
  return true;
}

}  // namespace korvanthel::json::detail
