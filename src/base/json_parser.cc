// SPDX-License-Identifier: LGPL-2.1-or-later
// The resumable JSON reader: a state machine over the structure with an explicit stack, so any
// split of the input gives the same result and nesting never recurses. Strings and numbers are
// read by their own resumable tokens, in bulk where the bytes allow. Error messages and positions
// follow the wording of the widely used serde_json reader, which callers print verbatim.
#include <functional>

#include "base/json.h"
#include "base/utf8.h"
#include "json_tokens.h"

namespace korvanthel::json {

namespace {

using detail::NumberToken;
using detail::StringToken;
using detail::TokenFault;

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

// Big objects get a key index while they are read, so reading stays linear in the member count.
constexpr std::size_t kIndexThreshold = 16;

// Open addressing over member positions; the keys stay in the members.
class KeyIndex {
 public:
  bool empty() const { return slots_.empty(); }
  void clear() { std::vector<std::uint32_t>().swap(slots_); }

  // The member with this key, or -1.
  long find(const std::vector<Object::Member>& members, std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
      if (slots_[s] == kFree) return -1;
      if (members[slots_[s]].first == key) return slots_[s];
    }
  }
  // Indexes the last member (whose key is not yet indexed).
  void add_last(const std::vector<Object::Member>& members) {
    if ((members.size()) * 2 > slots_.size()) {
      rebuild(members);
      return;
    }
    place(members, static_cast<std::uint32_t>(members.size() - 1));
  }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFFu;
  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  void place(const std::vector<Object::Member>& members, std::uint32_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash(members[i].first) & mask;
    while (slots_[s] != kFree) s = (s + 1) & mask;
    slots_[s] = i;
  }
  void rebuild(const std::vector<Object::Member>& members) {
    std::size_t size = 64;
    while (size < members.size() * 3) size *= 2;
    slots_.assign(size, kFree);
    for (std::size_t i = 0; i < members.size(); ++i) place(members, static_cast<std::uint32_t>(i));
  }

  std::vector<std::uint32_t> slots_;
};

// One open array or object. Frames are kept when closed, so that their buffers are reused.
struct Frame {
  bool is_object = false;
  bool to_sink = false;  // an array whose elements go to the element sink
  Array elements;
  std::vector<Object::Member> members;
  KeyIndex index;
  std::string key;  // the key whose value is being read
};

bool is_whitespace(unsigned char b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }

}  // namespace

struct Parser::Impl {
  std::size_t max_depth;
  DuplicateKeys duplicates;
  ElementSink* sink = nullptr;
  ValueEvents* events = nullptr;  // receives everything inside the sink's array
  std::size_t events_depth = 0;   // depth of that array
  Mode mode = Mode::Value;
  std::vector<Frame> stack;
  std::size_t depth = 0;  // frames in use
  Value root;
  ParseError error;

  // Positions: the absolute offset of the current piece, the line, and where it began.
  std::size_t base = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;

  StringToken string;
  bool string_is_key = false;
  NumberToken number;
  const char* literal_rest = nullptr;
  unsigned char literal_first = 0;

  Impl(std::size_t max, DuplicateKeys dup) : max_depth(max), duplicates(dup) {}

  // --- positions and failures -------------------------------------------------------------

  // Once the byte at data[i] has been read.
  ParseError at_byte(std::size_t i, unsigned char b) const {
    if (b == '\n') return ParseError{ErrorClass::Other, {}, line + 1, 0};
    return ParseError{ErrorClass::Other, {}, line, base + i + 1 - line_start};
  }
  // Once everything before data[i] has been read.
  ParseError before(std::size_t i) const {
    return ParseError{ErrorClass::Other, {}, line, base + i - line_start};
  }

  void fail(ParseError where, const char* message, ErrorClass error_class) {
    error = std::move(where);
    error.message = message;
    error.error_class = error_class;
    mode = Mode::Failed;
  }
  void fail_byte(const unsigned char* data, std::size_t i, const char* message) {
    fail(at_byte(i, data[i]), message, ErrorClass::Other);
  }
  // The text ended early, after everything given so far.
  void fail_end(const char* message) { fail(before(0), message, ErrorClass::Incomplete); }

  Frame& top() { return stack[depth - 1]; }
  bool emitting() const { return events != nullptr && depth >= events_depth; }

  // --- building the tree ----------------------------------------------------------------

  void add_member(Frame& frame, Value value) {
    auto& members = frame.members;
    if (duplicates == DuplicateKeys::Keep) {
      members.emplace_back(std::move(frame.key), std::move(value));
      return;
    }
    if (frame.index.empty()) {
      for (auto& member : members) {
        if (member.first == frame.key) {
          member.second = std::move(value);
          return;
        }
      }
      members.emplace_back(std::move(frame.key), std::move(value));
      if (members.size() == kIndexThreshold) frame.index.add_last(members);
      return;
    }
    if (const long found = frame.index.find(members, frame.key); found >= 0) {
      members[static_cast<std::size_t>(found)].second = std::move(value);
      return;
    }
    members.emplace_back(std::move(frame.key), std::move(value));
    frame.index.add_last(members);
  }

  // A complete value in tree mode.
  void deliver(Value value) {
    if (depth == 0) {
      root = std::move(value);
      mode = Mode::Done;
      return;
    }
    Frame& frame = top();
    if (frame.is_object) {
      add_member(frame, std::move(value));
      mode = Mode::ObjectNext;
    } else {
      if (frame.to_sink) {
        sink->element(std::move(value));
      } else {
        frame.elements.push_back(std::move(value));
      }
      mode = Mode::ArrayNext;
    }
  }

  // After a value in event mode.
  void delivered() { mode = top().is_object ? Mode::ObjectNext : Mode::ArrayNext; }

  // The array about to open is the value of the first member of a top-level object.
  bool offers_sink() {
    if (sink == nullptr || depth != 1) return false;
    const Frame& outer = stack.front();
    return outer.is_object && outer.members.empty() && sink->take_elements_of(outer.key);
  }

  void open(const unsigned char* data, std::size_t i) {
    const unsigned char b = data[i];
    if (depth >= max_depth) {
      fail_byte(data, i, "recursion limit exceeded");
      return;
    }
    const bool object = b == '{';
    if (emitting()) {
      object ? events->begin_object() : events->begin_array();
    }
    const bool to_sink = !object && events == nullptr && offers_sink();
    if (depth == stack.size()) stack.emplace_back();
    Frame& frame = stack[depth++];
    frame.is_object = object;
    frame.to_sink = to_sink;
    if (to_sink) {
      events = sink->element_events();
      events_depth = depth;
    }
    mode = object ? Mode::ObjectFirst : Mode::ArrayFirst;
  }

  void close() {
    Frame& frame = top();
    if (!frame.to_sink && emitting()) {
      events->end();
      --depth;
      delivered();
      return;
    }
    --depth;
    if (frame.to_sink) {
      events = nullptr;
      frame.to_sink = false;
      deliver(Value(Array()));
      return;
    }
    if (!frame.is_object) {
      frame.elements.shrink_to_fit();
      deliver(Value(std::move(frame.elements)));
      return;
    }
    if (!frame.index.empty()) frame.index.clear();
    deliver(Value(Object(std::move(frame.members))));
    frame.members = {};
  }

  // --- tokens ---------------------------------------------------------------------------

  void begin_string(bool is_key) {
    string.begin();
    string_is_key = is_key;
    mode = Mode::String;
  }

  std::size_t string_bytes(const unsigned char* data, std::size_t i, std::size_t n) {
    TokenFault fault;
    i = string.feed(data, i, n, fault);
    if (fault.message != nullptr) {
      fail_byte(data, fault.at, fault.message);
    } else if (string.done()) {
      if (emitting()) {
        if (string_is_key) {
          events->key(string.text());
          mode = Mode::ObjectColon;
        } else {
          events->string(string.text());
          delivered();
        }
      } else if (string_is_key) {
        top().key.assign(string.text());
        mode = Mode::ObjectColon;
      } else {
        deliver(Value(string.text()));
      }
    }
    return i;
  }

  std::size_t number_bytes(const unsigned char* data, std::size_t i, std::size_t n) {
    TokenFault fault;
    const std::size_t end = number.feed(data, i, n, fault);
    if (fault.message != nullptr) {
      fail_byte(data, fault.at, fault.message);
      return end;
    }
    if (end < n) end_number(data, end);
    return end;
  }

  // The number's text ends before data[end].
  void end_number(const unsigned char* data, std::size_t end) {
    Number value;
    if (!number.finish(data, end, value)) {
      fail(before(end), "number out of range", ErrorClass::Other);
      return;
    }
    if (emitting()) {
      events->number(value);
      delivered();
    } else {
      deliver(Value(value));
    }
  }

  void begin_literal(unsigned char b) {
    literal_first = b;
    literal_rest = b == 'n' ? "ull" : b == 't' ? "rue" : "alse";
    mode = Mode::Literal;
  }

  void literal_byte(const unsigned char* data, std::size_t i) {
    if (data[i] != static_cast<unsigned char>(*literal_rest)) {
      fail_byte(data, i, "expected ident");
      return;
    }
    if (*++literal_rest != '\0') return;
    const Value value = literal_first == 'n' ? Value() : Value(literal_first == 't');
    if (emitting()) {
      events->literal(value);
      delivered();
    } else {
      deliver(value);
    }
  }

  // --- whole tokens within one piece -------------------------------------------------------

  std::string scratch;  // a whole string's decoded text when it holds escapes

  bool quick_string(const unsigned char* data, std::size_t i, std::size_t n, std::string_view& text,
                    std::size_t& next) {
    return detail::read_whole_string(data, i, n, scratch, text, next);
  }

  // An integer of at most 19 digits that ends in this piece, from data[i] ('-' or a digit).
  static bool quick_integer(const unsigned char* data, std::size_t i, std::size_t n, Number& value,
                            std::size_t& next) {
    const bool negative = data[i] == '-';
    const std::size_t first = negative ? i + 1 : i;
    std::size_t j = first;
    std::uint64_t magnitude = 0;
    while (j < n && data[j] >= '0' && data[j] <= '9' && j - first < 20) {
      magnitude = magnitude * 10 + (data[j] - '0');
      ++j;
    }
    const std::size_t digits = j - first;
    if (j == n || digits == 0 || digits > 19 || (data[first] == '0' && digits > 1)) return false;
    if (data[j] == '.' || data[j] == 'e' || data[j] == 'E') return false;
    if (!negative) {
      value = Number{magnitude};
    } else if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) {
      return false;  // -0 is a double; the rest is out of the i64 range
    } else {
      value = Number{static_cast<std::int64_t>(0 - magnitude)};
    }
    next = j;
    return true;
  }

  void string_value(std::string_view text) {
    if (emitting()) {
      events->string(text);
      delivered();
    } else {
      deliver(Value(text));
    }
  }

  void number_value(const Number& value) {
    if (emitting()) {
      events->number(value);
      delivered();
    } else {
      deliver(Value(value));
    }
  }

  void key_value(std::string_view text) {
    if (emitting()) {
      events->key(text);
    } else {
      top().key.assign(text);
    }
    mode = Mode::ObjectColon;
  }

  // A value starts at data[i]; returns the index after what was read of it.
  std::size_t start_value(const unsigned char* data, std::size_t i, std::size_t n) {
    const unsigned char b = data[i];
    switch (b) {
      case '"': {
        std::string_view text;
        std::size_t next = 0;
        if (quick_string(data, i + 1, n, text, next)) {
          string_value(text);
          return next;
        }
        begin_string(false);
        return i + 1;
      }
      case '[':
      case '{': open(data, i); return i + 1;
      case 'n':
      case 't':
      case 'f': begin_literal(b); return i + 1;
      default:
        if (b == '-' || (b >= '0' && b <= '9')) {
          Number value;
          std::size_t next = 0;
          if (quick_integer(data, i, n, value, next)) {
            number_value(value);
            return next;
          }
          number.begin(data, i);
          mode = Mode::Number;
        } else {
          fail_byte(data, i, "expected value");
        }
        return i + 1;
    }
  }

  // A key starts at data[i] (its quote).
  std::size_t start_key(const unsigned char* data, std::size_t i, std::size_t n) {
    std::string_view text;
    std::size_t next = 0;
    if (!quick_string(data, i + 1, n, text, next)) {
      begin_string(true);
      return i + 1;
    }
    key_value(text);
    // The usual compact form: the colon and the value follow at once.
    if (next + 1 < n && data[next] == ':' && !is_whitespace(data[next + 1])) {
      mode = Mode::Value;
      return start_value(data, next + 1, n);
    }
    return next;
  }

  // --- structure ------------------------------------------------------------------------

  // Reads structure from data[i] until a token is left open at the end of the piece, the text
  // fails, or the piece ends; returns the index after the bytes read.
  std::size_t structure(const unsigned char* data, std::size_t i, std::size_t n) {
    // A token left open goes on in its own mode, where white space is no separator.
    while (i < n && mode < Mode::String) {
      const unsigned char b = data[i];
      if (is_whitespace(b)) {
        if (b == '\n') {
          ++line;
          line_start = base + i + 1;
        }
        ++i;
        continue;
      }
      switch (mode) {
        case Mode::Value: i = start_value(data, i, n); break;
        case Mode::ArrayFirst:
          if (b == ']') {
            close();
            ++i;
          } else {
            i = start_value(data, i, n);
          }
          break;
        case Mode::ArrayAfterComma:
          if (b == ']') {
            fail_byte(data, i, "trailing comma");
          } else {
            i = start_value(data, i, n);
          }
          break;
        case Mode::ArrayNext:
          if (b == ']') {
            close();
          } else if (b == ',') {
            mode = Mode::ArrayAfterComma;
            // The usual compact form: the next element follows at once.
            if (i + 1 < n && data[i + 1] != ']' && !is_whitespace(data[i + 1])) {
              i = start_value(data, i + 1, n);
              break;
            }
          } else {
            fail_byte(data, i, "expected `,` or `]`");
          }
          ++i;
          break;
        case Mode::ObjectFirst:
        case Mode::ObjectAfterComma:
          if (b == '"') {
            i = start_key(data, i, n);
          } else {
            if (b == '}') {
              mode == Mode::ObjectFirst ? close() : fail_byte(data, i, "trailing comma");
            } else {
              fail_byte(data, i, "key must be a string");
            }
            ++i;
          }
          break;
        case Mode::ObjectColon:
          if (b == ':') {
            mode = Mode::Value;
          } else {
            fail_byte(data, i, "expected `:`");
          }
          ++i;
          break;
        case Mode::ObjectNext:
          if (b == '}') {
            close();
          } else if (b == ',') {
            mode = Mode::ObjectAfterComma;
            // The usual compact form: the next key follows at once.
            if (i + 1 < n && data[i + 1] == '"') {
              i = start_key(data, i + 1, n);
              break;
            }
          } else {
            fail_byte(data, i, "expected `,` or `}`");
          }
          ++i;
          break;
        case Mode::Done:
          fail_byte(data, i, "trailing characters");
          ++i;
          break;
        default: return i;
      }
    }
    return i;
  }

  void feed(const unsigned char* data, std::size_t n) {
    std::size_t i = 0;
    while (i < n && mode != Mode::Failed) {
      switch (mode) {
        case Mode::String: i = string_bytes(data, i, n); break;
        case Mode::Number: i = number_bytes(data, i, n); break;
        case Mode::Literal: literal_byte(data, i++); break;
        default: i = structure(data, i, n); break;
      }
    }
    // More digits may follow in the next piece.
    if (mode == Mode::Number) number.keep(data, n);
    base += n;
  }

  void finish() {
    if (mode == Mode::Number) {
      if (!number.can_end()) {
        fail_end("EOF while parsing a value");
        return;
      }
      end_number(nullptr, 0);
    }
    switch (mode) {
      case Mode::Done:
      case Mode::Failed: return;
      case Mode::ArrayFirst:
      case Mode::ArrayNext: fail_end("EOF while parsing a list"); return;
      case Mode::ObjectFirst:
      case Mode::ObjectColon:
      case Mode::ObjectNext: fail_end("EOF while parsing an object"); return;
      case Mode::String: fail_end("EOF while parsing a string"); return;
      default: fail_end("EOF while parsing a value"); return;
    }
  }
};

Parser::Parser(std::size_t max_depth, DuplicateKeys duplicates)
    : impl_(std::make_unique<Impl>(max_depth, duplicates)) {}
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

void Parser::set_element_sink(ElementSink* sink) { impl_->sink = sink; }

Parser::State Parser::feed(std::string_view piece) {
  impl_->feed(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  return state();
}

Parser::State Parser::state() const {
  switch (impl_->mode) {
    case Mode::Done: return State::Complete;
    case Mode::Failed: return State::Failed;
    default: return State::NeedMore;
  }
}

Result<Value, ParseError> Parser::finish() {
  impl_->finish();
  if (impl_->mode == Mode::Failed) return fail(impl_->error);
  return std::move(impl_->root);
}

const ParseError& Parser::error() const { return impl_->error; }

Result<Value, ParseError> parse(std::string_view text, std::size_t max_depth) {
  Parser parser(max_depth);
  parser.feed(text);
  return parser.finish();
}

}  // namespace korvanthel::json
