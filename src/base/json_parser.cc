// The resumable JSON reader: a state machine over the structure with an explicit stack, so any
// split of the input gives the same result and nesting never recurses. Strings and numbers are
// read by their own resumable tokens. Error messages and positions follow the wording of the
// widely used serde_json reader, which callers print verbatim.
#include <unordered_map>

#include "base/json.h"
#include "base/json_tokens.h"

namespace korvanthel::json {

namespace {

using detail::Fault;
using detail::NumberToken;
using detail::Position;
using detail::StringToken;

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

struct Frame {
  bool is_object = false;
  bool to_sink = false;  // an array whose elements go to the element sink
  Array elements;
  std::vector<Object::Member> members;
  std::unordered_map<std::string, std::size_t> index;
  std::string key;  // the key whose value is being read
};

bool is_whitespace(unsigned char b) { return b == ' ' || b == '\n' || b == '\t' || b == '\r'; }

}  // namespace

struct Parser::Impl {
  std::size_t max_depth;
  DuplicateKeys duplicates;
  ElementSink* sink = nullptr;
  Mode mode = Mode::Value;
  std::vector<Frame> stack;
  Value root;
  ParseError error;
  Position pos;

  StringToken string;
  bool string_is_key = false;
  NumberToken number;
  const char* literal_rest = nullptr;
  Value literal_value;

  Impl(std::size_t depth, DuplicateKeys dup) : max_depth(depth), duplicates(dup) {}

  void fail_at(const char* message, const Position& at) {
    const std::string_view text(message);
    error.error_class = text.substr(0, 3) == "EOF" ? ErrorClass::Incomplete : ErrorClass::Other;
    error.message = message;
    error.line = at.line;
    error.column = at.column;
    mode = Mode::Failed;
  }
  // At the last byte read.
  void fail_here(const char* message) { fail_at(message, pos); }
  // At a byte looked at but not read.
  void fail_peek(const char* message, unsigned char b) { fail_at(message, pos.after(b)); }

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
      if (members.size() == kIndexThreshold) {
        for (std::size_t i = 0; i < members.size(); ++i) frame.index.emplace(members[i].first, i);
      }
      return;
    }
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
      if (top.to_sink) {
        sink->element(std::move(value));
      } else {
        top.elements.push_back(std::move(value));
      }
      mode = Mode::ArrayNext;
    }
  }

  // The array about to open is the value of the first member of a top-level object.
  bool offers_sink() const {
    if (sink == nullptr || stack.size() != 1) return false;
    const Frame& outer = stack.front();
    return outer.is_object && outer.members.empty() && sink->take_elements_of(outer.key);
  }

  void open(unsigned char b) {
    if (stack.size() >= max_depth) {
      fail_peek("recursion limit exceeded", b);
      return;
    }
    pos.advance(b);
    const bool to_sink = b == '[' && offers_sink();
    stack.emplace_back();
    stack.back().is_object = b == '{';
    stack.back().to_sink = to_sink;
    mode = b == '{' ? Mode::ObjectFirst : Mode::ArrayFirst;
  }

  void close(unsigned char b) {
    pos.advance(b);
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (!frame.is_object) {
      deliver(Value(std::move(frame.elements)));
      return;
    }
    Object object;
    for (auto& member : frame.members) object.append_unchecked(std::move(member.first), std::move(member.second));
    deliver(Value(std::move(object)));
  }

  // --- tokens ---------------------------------------------------------------------------

  void begin_string(unsigned char b, bool is_key) {
    pos.advance(b);
    string.begin();
    string_is_key = is_key;
    mode = Mode::String;
  }

  std::size_t string_bytes(const unsigned char* data, std::size_t i, std::size_t n) {
    Fault fault;
    i = string.feed(data, i, n, pos, fault);
    if (fault.message != nullptr) {
      fail_at(fault.message, fault.at);
    } else if (string.done()) {
      if (string_is_key) {
        stack.back().key = string.take();
        mode = Mode::ObjectColon;
      } else {
        deliver(Value(string.take()));
      }
    }
    return i;
  }

  // Returns false when the byte ended the number and must be read again.
  bool number_byte(unsigned char b) {
    Fault fault;
    const bool taken = number.feed(b, pos, fault);
    if (fault.message != nullptr) {
      fail_at(fault.message, fault.at);
      return true;
    }
    if (!taken) end_number();
    return taken;
  }

  void end_number() {
    Fault fault;
    Number value = number.finish(pos, fault);
    if (fault.message != nullptr) {
      fail_at(fault.message, fault.at);
    } else {
      deliver(Value(value));
    }
  }

  void begin_literal(unsigned char b) {
    pos.advance(b);
    switch (b) {
      case 'n': literal_rest = "ull"; literal_value = Value(); break;
      case 't': literal_rest = "rue"; literal_value = Value(true); break;
      default: literal_rest = "alse"; literal_value = Value(false); break;
    }
    mode = Mode::Literal;
  }

  void literal_byte(unsigned char b) {
    pos.advance(b);
    if (b != static_cast<unsigned char>(*literal_rest)) {
      fail_here("expected ident");
      return;
    }
    if (*++literal_rest == '\0') deliver(std::move(literal_value));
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
      default:
        if (b == '-' || (b >= '0' && b <= '9')) {
          pos.advance(b);
          number.begin(b);
          mode = Mode::Number;
        } else {
          fail_peek("expected value", b);
        }
    }
  }

  // --- structure ------------------------------------------------------------------------

  void structure_byte(unsigned char b) {
    if (is_whitespace(b)) {
      pos.advance(b);
      return;
    }
    switch (mode) {
      case Mode::Value: start_value(b); break;
      case Mode::ArrayFirst: b == ']' ? close(b) : start_value(b); break;
      case Mode::ArrayAfterComma: b == ']' ? fail_peek("trailing comma", b) : start_value(b); break;
      case Mode::ArrayNext:
        if (b == ']') {
          close(b);
        } else if (b == ',') {
          pos.advance(b);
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
          mode == Mode::ObjectFirst ? close(b) : fail_peek("trailing comma", b);
        } else {
          fail_peek("key must be a string", b);
        }
        break;
      case Mode::ObjectColon:
        if (b == ':') {
          pos.advance(b);
          mode = Mode::Value;
        } else {
          fail_peek("expected `:`", b);
        }
        break;
      case Mode::ObjectNext:
        if (b == '}') {
          close(b);
        } else if (b == ',') {
          pos.advance(b);
          mode = Mode::ObjectAfterComma;
        } else {
          fail_peek("expected `,` or `}`", b);
        }
        break;
      case Mode::Done: fail_peek("trailing characters", b); break;
      default: break;
    }
  }

  void feed(const unsigned char* data, std::size_t n) {
    std::size_t i = 0;
    while (i < n && mode != Mode::Failed) {
      switch (mode) {
        case Mode::String: i = string_bytes(data, i, n); break;
        case Mode::Number:
          if (number_byte(data[i])) ++i;
          break;
        case Mode::Literal: literal_byte(data[i++]); break;
        default: structure_byte(data[i++]); break;
      }
    }
  }

  void finish() {
    if (mode == Mode::Number) {
      if (!number.can_end()) {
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
