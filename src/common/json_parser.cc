// The resumable JSON reader: a byte-at-a-time state machine with an explicit stack, so any split
// of the input gives the same result and nesting never recurses. Error messages and positions
// follow the wording of the widely used serde_json reader, which callers print verbatim.
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "common/json.h"

namespace korvanthel::json {

namespace {

// Reads JSON text into a Value tree, keeping its progress in Parser::Impl so that input may stop
// after any byte. feed sends each byte to the string, number, literal or structure handler
// according to mode; a finished value goes to deliver, which puts it in the innermost open
// container, or makes it the root, and sets the next mode. Containers wait as frames on a stack
// until close turns them into values. The first error stores its message and position and sets
// Failed, which later input does not change. Parser::finish must be called to learn whether the
// input was complete.
enum class Mode : unsigned char {
  Value,             // a value must come (top level, after ':', after ',' in an array)
  ArrayFirst,        // after '[': a value or ']'
  ArrayNext,         // after an element: ',' or ']'
  ArrayAfterComma,   // after ',': a value; ']' would be a trailing comma
  ObjectFirst,       // after '{': a key or '}'
  ObjectAfterComma,  // after ',': a key
  ObjectColon,       // after a key: ':'
  ObjectNext,        // after a member: ',' or '}'
  Done,              // one value read; only whitespace may follow
  String,
  Number,
  Literal,
  Failed,
};

enum class StringStep : unsigned char { Plain, Escape, Hex, PairBackslash, PairU };

// Zero, Integer, Fraction and Exponent are the steps at which a number may end; in the others a
// digit is still owed.
enum class NumberStep : unsigned char { AfterMinus, Zero, Integer, AfterDot, Fraction, AfterE, AfterSign, Exponent };

// Big objects get a key index while they are read, so reading stays linear in the member count.
constexpr std::size_t kIndexThreshold = 16;

// One open array or object: elements serves arrays, while members, index and key serve objects.
// index maps a key to its position in members and stays empty below the threshold or when
// duplicates are kept.
struct Frame {
  bool is_object = false;
  Array elements;
  std::vector<Object::Member> members;
  std::unordered_map<std::string, std::size_t> index;
  std::string key;  // the key whose value is being read
};

bool is_whitespace(unsigned char b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }
bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

int hex_digit(unsigned char b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// Encodes as UTF-8 by size: 0x20AC falls in the three-byte range and gives E2 82 AC. Surrogates
// are not checked here; hex_byte joins or rejects them first.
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
    // Zeros after the point lower the scale: 0.001e5 gets -2, and with exponent 5 the sum 3 is
    // positive, as the value 100 is at least 1.
    for (++i; i < size && text[i] == '0'; ++i) --scale;
  }
  while (i < size && (text[i] == '.' || is_digit(static_cast<unsigned char>(text[i])))) ++i;
  std::int64_t exponent = 0;
  if (i < size) {
    ++i;  // the 'e'
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    // Counting stops once the exponent reaches 10^12, so a long run of digits cannot overflow 64
    // bits.
    for (; i < size && exponent < 1'000'000'000'000; ++i) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  // 1e-400 gives 1 - 400, so it underflowed; 12e400 gives 2 + 400, so it overflowed.
  return exponent + scale > 0;
}

}  // namespace

struct Parser::Impl {
  std::size_t max_depth;
  DuplicateKeys duplicates;
  Mode mode = Mode::Value;
  std::vector<Frame> stack;
  Value root;
  ParseError error;
  std::size_t line = 1;
  std::size_t column = 0;

  // The token being read.
  std::string buffer;  // string contents or number text
  bool string_is_key = false;
  bool bad_utf8 = false;
  int utf8_need = 0;  // continuation bytes still expected
  // The range allowed for the next continuation byte, narrower than 80 to BF only right after
  // certain lead bytes.
  unsigned char utf8_lo = 0x80;
  unsigned char utf8_hi = 0xBF;
  StringStep string_step = StringStep::Plain;
  int hex_count = 0;
  std::uint32_t hex_value = 0;
  bool hex_valid = true;
  // True while the second half of a surrogate pair is read; the first half is then in
  // high_surrogate.
  bool hex_second = false;
  std::uint32_t high_surrogate = 0;
  NumberStep number_step = NumberStep::Integer;
  // Set by a '.' or an exponent, so 1e2 becomes a double and not the integer 100.
  bool number_is_float = false;
  // Points at the next expected byte of a literal and so carries its progress from one feed to the
  // next.
  const char* literal_rest = nullptr;
  Value literal_value;

  Impl(std::size_t depth, DuplicateKeys dup) : max_depth(depth), duplicates(dup) {}

  // --- positions and errors -------------------------------------------------------------

  void advance(unsigned char b) {
    if (b == '\n') {
      ++line;
      column = 0;
    } else {
      // Columns count bytes, not characters, and the first byte of a line is column 1.
      ++column;
    }
  }

  void fail_at(const char* message, std::size_t at_line, std::size_t at_column) {
    const std::string_view text(message);
    // The error class hangs on the wording: a message for input that ends too early must start
    // with "EOF", and any other must not.
    error.error_class = text.substr(0, 3) == "EOF" ? ErrorClass::Incomplete : ErrorClass::Other;
    error.message = message;
    error.line = at_line;
    error.column = at_column;
    mode = Mode::Failed;
  }
  // At the last byte read.
  void fail_here(const char* message) { fail_at(message, line, column); }
  // At the byte looked at but not read.
  void fail_peek(const char* message, unsigned char b) {
    // Gives the position that advance would reach: a line feed counts as column 0 of the next
    // line.
    if (b == '\n') {
      fail_at(message, line + 1, 0);
    } else {
      fail_at(message, line, column + 1);
    }
  }

  // --- building the tree ----------------------------------------------------------------

  void add_member(Frame& frame, Value value) {
    auto& members = frame.members;
    if (duplicates == DuplicateKeys::Keep) {
      members.emplace_back(std::move(frame.key), std::move(value));
      return;
    }
    if (frame.index.empty()) {
      // A repeated key keeps its first place and takes the last value: {"a":1,"b":2,"a":3} becomes
      // a=3, b=2.
      for (auto& member : members) {
        if (member.first == frame.key) {
          member.second = std::move(value);
          return;
        }
      }
      members.emplace_back(std::move(frame.key), std::move(value));
      // The index is built once, from 16 members that are already distinct. From here on it is not
      // empty, and that is what selects the indexed path below.
      if (members.size() == kIndexThreshold) {
        for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace(members[i].first, i);
      }
      return;
    }
    // The index takes a copy of the key, leaving frame.key whole to be moved into members. The
    // stored position stays right because members only grow at the end.
    auto [it, inserted] = frame.index.try_emplace(frame.key, members.size());
    if (inserted) {
      members.emplace_back(std::move(frame.key), std::move(value));
    } else {
      members[it->second].second = std::move(value);
    }
  }

  void deliver(Value value) {
    if (stack.empty()) {
      root = std::move(value);
      mode = Mode::Done;
      return;
    }
    Frame& top = stack.back();
    if (top.is_object) {
      add_member(top, std::move(value));
      mode = Mode::ObjectNext;
    } else {
      top.elements.push_back(std::move(value));
      mode = Mode::ArrayNext;
    }
  }

  void open(unsigned char b) {
    // Tested before the bracket is read: with max_depth 2, "[[" is accepted and a third '[' fails
    // at its own position. With 0 no container can be opened.
    if (stack.size() >= max_depth) {
      fail_peek("recursion limit exceeded", b);
      return;
    }
    advance(b);
    stack.emplace_back();
    stack.back().is_object = b == '{';
    mode = b == '{' ? Mode::ObjectFirst : Mode::ArrayFirst;
  }

  void close(unsigned char b) {
    advance(b);
    // Moved out and popped first, because deliver takes the top of the stack as the parent.
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (!frame.is_object) {
      deliver(Value(std::move(frame.elements)));
      return;
    }
    Object object;
    // No duplicate check is needed at this point: add_member has already merged repeated keys, or
    // kept them as asked.
    for (auto& member : frame.members) object.append_unchecked(std::move(member.first), std::move(member.second));
    deliver(Value(std::move(object)));
  }

  // --- values ---------------------------------------------------------------------------

  void begin_string(unsigned char b, bool is_key) {
    advance(b);
    buffer.clear();
    string_is_key = is_key;
    bad_utf8 = false;
    utf8_need = 0;
    string_step = StringStep::Plain;
    mode = Mode::String;
  }

  // The value is chosen by the first letter but delivered only when the rest has matched, so "nul"
  // at the end of input is still incomplete.
  void begin_literal(unsigned char b) {
    advance(b);
    switch (b) {
      case 'n': literal_rest = "ull"; literal_value = Value(); break;
      case 't': literal_rest = "rue"; literal_value = Value(true); break;
      default: literal_rest = "alse"; literal_value = Value(false); break;
    }
    mode = Mode::Literal;
  }

  void begin_number(unsigned char b) {
    advance(b);
    buffer.clear();
    buffer.push_back(static_cast<char>(b));
    number_is_float = false;
    number_step = b == '-' ? NumberStep::AfterMinus : b == '0' ? NumberStep::Zero : NumberStep::Integer;
    mode = Mode::Number;
  }

  // A byte where a value must start.
  void start_value(unsigned char b) {
    switch (b) {
      case '"': begin_string(b, false); return;
      case '[':
      case '{': open(b); return;
      case 'n':
      case 't':
      case 'f': begin_literal(b); return;
      case '-': begin_number(b); return;
      default:
        if (is_digit(b)) {
          begin_number(b);
        } else {
          fail_peek("expected value", b);
        }
    }
  }

  void literal_byte(unsigned char b) {
    advance(b);
    if (b != static_cast<unsigned char>(*literal_rest)) {
      fail_here("expected ident");
      return;
    }
    if (*++literal_rest == '\0') deliver(std::move(literal_value));
  }

  // --- strings --------------------------------------------------------------------------

  // Validates one raw string byte as UTF-8; an error is reported only at the closing quote.
  void utf8_byte(unsigned char b) {
    if (bad_utf8) return;
    if (utf8_need > 0) {
      if (b < utf8_lo || b > utf8_hi) {
        bad_utf8 = true;
        return;
      }
      --utf8_need;
      // The narrowed range applies to the first continuation byte alone.
      utf8_lo = 0x80;
      utf8_hi = 0xBF;
      return;
    }
    if (b < 0x80) return;
    utf8_lo = 0x80;
    utf8_hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the error, as stray
    // continuation bytes do.
    if (b >= 0xC2 && b <= 0xDF) {
      utf8_need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      utf8_need = 2;
      // After E0 a byte below A0 would make an overlong form; after ED one above 9F would encode a
      // surrogate.
      if (b == 0xE0) utf8_lo = 0xA0;
      if (b == 0xED) utf8_hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      utf8_need = 3;
      // After F0 a byte below 90 would be overlong; after F4 one above 8F would pass U+10FFFF.
      if (b == 0xF0) utf8_lo = 0x90;
      if (b == 0xF4) utf8_hi = 0x8F;
    } else {
      bad_utf8 = true;
    }
  }

  void end_string() {
    // A sequence cut short by the closing quote counts as bad too.
    if (bad_utf8 || utf8_need > 0) {
      fail_here("invalid unicode code point");
      return;
    }
    if (string_is_key) {
      // Keys are begun only in object modes, so the top frame is the object this key belongs to.
      stack.back().key = std::move(buffer);
      // A moved-from string has unspecified contents, so it is set to empty explicitly.
      buffer = std::string();
      mode = Mode::ObjectColon;
    } else {
      deliver(Value(std::move(buffer)));
      buffer = std::string();
    }
  }

  // Reads plain string bytes in bulk; returns the index of the first byte it did not take.
  std::size_t plain_run(const unsigned char* data, std::size_t i, std::size_t n) {
    const std::size_t start = i;
    while (i < n) {
      const unsigned char b = data[i];
      if (b == '"' || b == '\\' || b < 0x20) break;
      utf8_byte(b);
      ++i;
    }
    // Bytes are appended even when they are not valid UTF-8; end_string then refuses the whole
    // string.
    buffer.append(reinterpret_cast<const char*>(data + start), i - start);
    column += i - start;  // no line feed can be among them
    return i;
  }

  void plain_byte(unsigned char b) {
    advance(b);
    // plain_run stopped at this byte, so it is a quote, a backslash or a control character, which
    // leaves the last branch to control characters alone.
    if (b == '"') {
      end_string();
    } else if (b == '\\') {
      if (utf8_need > 0) bad_utf8 = true;  // an escape cannot continue a raw sequence
      utf8_need = 0;
      string_step = StringStep::Escape;
    } else {
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  void escape_byte(unsigned char b) {
    advance(b);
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
      case 'u':
        begin_hex(false);
        return;
      default:
        fail_here("invalid escape");
        return;
    }
    buffer.push_back(decoded);
    string_step = StringStep::Plain;
  }

  void begin_hex(bool second) {
    hex_count = 0;
    hex_value = 0;
    hex_valid = true;
    hex_second = second;
    string_step = StringStep::Hex;
  }

  // Four bytes are taken before they are judged, so a short escape is "invalid escape" too.
  void hex_byte(unsigned char b) {
    advance(b);
    const int digit = hex_digit(b);
    if (digit < 0) hex_valid = false;
    // For a bad digit, -1 & 0xF puts in 15, which has no effect because hex_valid already bars the
    // result from use.
    hex_value = (hex_value << 4) | static_cast<std::uint32_t>(digit & 0xF);
    if (++hex_count < 4) return;
    if (!hex_valid) {
      fail_here("invalid escape");
      return;
    }
    const bool low = hex_value >= 0xDC00 && hex_value <= 0xDFFF;
    const bool high = hex_value >= 0xD800 && hex_value <= 0xDBFF;
    if (hex_second) {
      if (!low) {
        fail_here("lone leading surrogate in hex escape");
        return;
      }
      // The halves carry ten bits each: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_code_point(buffer, 0x10000 + ((high_surrogate - 0xD800) << 10) + (hex_value - 0xDC00));
      string_step = StringStep::Plain;
      return;
    }
    if (low) {
      fail_here("lone leading surrogate in hex escape");
    } else if (high) {
      // The leading half produces no output until its partner has been read.
      high_surrogate = hex_value;
      string_step = StringStep::PairBackslash;
    } else {
      append_code_point(buffer, hex_value);
      string_step = StringStep::Plain;
    }
  }

  void pair_byte(unsigned char b) {
    advance(b);
    const unsigned char wanted = string_step == StringStep::PairBackslash ? '\\' : 'u';
    if (b != wanted) {
      fail_here("unexpected end of hex escape");
    } else if (wanted == '\\') {
      string_step = StringStep::PairU;
    } else {
      begin_hex(true);
    }
  }

  std::size_t string_bytes(const unsigned char* data, std::size_t i, std::size_t n) {
    if (string_step == StringStep::Plain) {
      // If the run uses up the piece, no byte is left to dispatch on, and the string goes on with
      // the next feed.
      i = plain_run(data, i, n);
      if (i == n) return i;
    }
    const unsigned char b = data[i];
    switch (string_step) {
      case StringStep::Plain: plain_byte(b); break;
      case StringStep::Escape: escape_byte(b); break;
      case StringStep::Hex: hex_byte(b); break;
      case StringStep::PairBackslash:
      case StringStep::PairU: pair_byte(b); break;
    }
    return i + 1;
  }

  // --- numbers --------------------------------------------------------------------------

  // Returns false when the byte ends the number; it is then read again in the new mode.
  bool number_byte(unsigned char b) {
    switch (number_step) {
      case NumberStep::AfterMinus:
        advance(b);
        if (!is_digit(b)) {
          fail_here("invalid number");
          // A failure returns true as well: the loop in feed stops on Failed, so the byte is not
          // looked at again.
          return true;
        }
        number_step = b == '0' ? NumberStep::Zero : NumberStep::Integer;
        break;
      case NumberStep::Zero:
        // A leading zero stands alone: "01" fails at the '1', while "0.5" and "0e1" go on through
        // after_digits.
        if (is_digit(b)) {
          fail_peek("invalid number", b);
          return true;
        }
        return after_digits(b);
      case NumberStep::Integer:
      case NumberStep::Fraction:
        if (!is_digit(b)) return after_digits(b);
        advance(b);
        break;
      case NumberStep::AfterDot:
        if (!is_digit(b)) {
          fail_peek("invalid number", b);
          return true;
        }
        advance(b);
        number_step = NumberStep::Fraction;
        break;
      case NumberStep::AfterE:
        advance(b);
        if (b == '+' || b == '-') {
          number_step = NumberStep::AfterSign;
          break;
        }
        if (!is_digit(b)) {
          fail_here("invalid number");
          return true;
        }
        number_step = NumberStep::Exponent;
        break;
      case NumberStep::AfterSign:
        advance(b);
        if (!is_digit(b)) {
          fail_here("invalid number");
          return true;
        }
        number_step = NumberStep::Exponent;
        break;
      case NumberStep::Exponent:
        if (!is_digit(b)) {
          end_number();
          return false;
        }
        advance(b);
        break;
    }
    buffer.push_back(static_cast<char>(b));
    return true;
  }

  // After the digits of the integer or fraction part.
  bool after_digits(unsigned char b) {
    // A second point ends the number: "1.2.3" delivers 1.2, and the next '.' is judged as
    // structure, at top level as trailing characters.
    if (b == '.' && number_step != NumberStep::Fraction) {
      advance(b);
      number_is_float = true;
      number_step = NumberStep::AfterDot;
      buffer.push_back('.');
      return true;
    }
    if (b == 'e' || b == 'E') {
      advance(b);
      number_is_float = true;
      number_step = NumberStep::AfterE;
      buffer.push_back('e');
      return true;
    }
    end_number();
    return false;
  }

  // True when the text so far is a whole number.
  bool number_can_end() const {
    return number_step == NumberStep::Zero || number_step == NumberStep::Integer ||
           number_step == NumberStep::Fraction || number_step == NumberStep::Exponent;
  }

  // Tries the exact integer forms first and falls back to double: 5 is stored unsigned, -5 signed,
  // and 18446744073709551616, one past the unsigned 64-bit range, as a double.
  void end_number() {
    const char* first = buffer.data();
    const char* last = first + buffer.size();
    if (!number_is_float) {
      const bool negative = buffer[0] == '-';
      std::uint64_t magnitude = 0;
      auto [ptr, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
      if (ec == std::errc() && ptr == last) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          deliver(Value(Number{magnitude}));
          return;
        }
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          // Unsigned wrap-around gives the two's complement pattern, so even 2^63, which has no
          // positive signed form, becomes the lowest signed value.
          deliver(Value(Number{static_cast<std::int64_t>(0 - magnitude)}));
          return;
        }
        // -0 and integers below the i64 range are doubles, as a permissive reader has them.
      }
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars reports overflow and underflow alike, so the text decides: 1e400 is refused,
    // while -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_at_least_one(buffer)) {
        fail_here("number out of range");
        return;
      }
      value = buffer[0] == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last || !std::isfinite(value)) {
      fail_here("number out of range");
      return;
    }
    deliver(Value(Number{value}));
  }

  // --- structure ------------------------------------------------------------------------

  // Handles one byte outside strings, numbers and literals; returns false when the byte must be
  // read again in the new mode.
  bool structure_byte(unsigned char b) {
    // Whitespace is skipped in each mode handled here, also after the final value.
    if (is_whitespace(b)) {
      advance(b);
      return true;
    }
    switch (mode) {
      case Mode::Value: start_value(b); break;
      case Mode::ArrayFirst:
        if (b == ']') {
          close(b);
        } else {
          start_value(b);
        }
        break;
      case Mode::ArrayAfterComma:
        if (b == ']') {
          fail_peek("trailing comma", b);
        } else {
          start_value(b);
        }
        break;
      case Mode::ArrayNext:
        if (b == ']') {
          close(b);
        } else if (b == ',') {
          advance(b);
          mode = Mode::ArrayAfterComma;
        } else {
          fail_peek("expected `,` or `]`", b);
        }
        break;
      case Mode::ObjectFirst:
      case Mode::ObjectAfterComma:
        if (b == '"') {
          begin_string(b, true);
        } else if (b == '}') {
          if (mode == Mode::ObjectFirst) {
            close(b);
          } else {
            fail_peek("trailing comma", b);
          }
        } else {
          fail_peek("key must be a string", b);
        }
        break;
      case Mode::ObjectColon:
        if (b == ':') {
          advance(b);
          mode = Mode::Value;
        } else {
          fail_peek("expected `:`", b);
        }
        break;
      case Mode::ObjectNext:
        if (b == '}') {
          close(b);
        } else if (b == ',') {
          advance(b);
          mode = Mode::ObjectAfterComma;
        } else {
          fail_peek("expected `,` or `}`", b);
        }
        break;
      case Mode::Done: fail_peek("trailing characters", b); break;
      default: break;
    }
    return true;
  }

  void feed(const unsigned char* data, std::size_t n) {
    std::size_t i = 0;
    while (i < n && mode != Mode::Failed) {
      const unsigned char b = data[i];
      switch (mode) {
        case Mode::String: i = string_bytes(data, i, n); break;
        case Mode::Number:
          // A byte that ends a number does not move i, so the next turn gives it to
          // structure_byte: in "[12]" the ']' first completes 12 and then closes the array.
          if (number_byte(b)) ++i;
          break;
        case Mode::Literal:
          literal_byte(b);
          ++i;
          break;
        default:
          if (structure_byte(b)) ++i;
          break;
      }
    }
  }

  void finish() {
    // A number has no closing mark, so a top-level "12" is delivered only here. Inside a container
    // the switch below still reports the missing end: "[1" moves on to ArrayNext and so is an
    // unfinished list.
    if (mode == Mode::Number) {
      if (!number_can_end()) {
        fail_here("EOF while parsing a value");
        return;
      }
      end_number();
    }
    switch (mode) {
      case Mode::Done:
      case Mode::Failed: return;
      case Mode::ArrayFirst:
      case Mode::ArrayNext: fail_here("EOF while parsing a list"); return;
      case Mode::ObjectFirst:
      case Mode::ObjectColon:
      case Mode::ObjectNext: fail_here("EOF while parsing an object"); return;
      case Mode::String: fail_here("EOF while parsing a string"); return;
      default: fail_here("EOF while parsing a value"); return;
    }
  }

  void out_of_memory() {
    // The partial tree and token are given up first, so their memory is released before the error
    // is written.
    stack.clear();
    buffer = std::string();
    error = ParseError{ErrorClass::Other, "out of memory", line, column};
    mode = Mode::Failed;
  }
};

Parser::Parser(std::size_t max_depth, DuplicateKeys duplicates)
    : impl_(std::make_unique<Impl>(max_depth, duplicates)) {}
// The special members are defined where Impl is complete, as unique_ptr needs in order to delete
// it. A moved-from Parser holds no Impl and may only be destroyed or assigned to.
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

Parser::State Parser::feed(std::string_view piece) {
  try {
    impl_->feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  } catch (const std::bad_alloc&) {
    impl_->out_of_memory();
  } catch (const std::length_error&) {
    impl_->out_of_memory();
  }
  return state();
}

Parser::State Parser::state() const {
  switch (impl_->mode) {
    // Complete is not final: a later byte other than whitespace turns it into Failed. A top-level
    // number stays NeedMore until something follows it or finish is called.
    case Mode::Done: return State::Complete;
    case Mode::Failed: return State::Failed;
    default: return State::NeedMore;
  }
}

Result<Value, ParseError> Parser::finish() {
  try {
    impl_->finish();
  } catch (const std::bad_alloc&) {
    impl_->out_of_memory();
  }
  if (impl_->mode == Mode::Failed) return fail(impl_->error);
  // The tree is moved out, so it can be taken only once.
  return std::move(impl_->root);
}

const ParseError& Parser::error() const { return impl_->error; }

Result<Value, ParseError> parse(std::string_view text, std::size_t max_depth) {
  Parser parser(max_depth);
  // The returned state is not needed, since finish reports a failure from feed too.
  parser.feed(text);
  return parser.finish();
}

}  // namespace korvanthel::json
