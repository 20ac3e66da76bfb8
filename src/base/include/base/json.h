// The one JSON component of the system: a value tree, a strict RFC 8259 reader that can be fed
// in pieces, and the compact, pretty and diagnostic writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace korvanthel::json {

class Value;
using Array = std::vector<Value>;

// Members keep insertion order (the order of the text when parsed); inserting an existing key
// replaces its value in place. Lookup is linear: objects on this system's wires are small.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;

  // Inserts or replaces in place; returns a reference to the stored value.
  Value& insert(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Defined after Value: some standard libraries need the element type complete here.
  std::size_t size() const;
  bool empty() const;

  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }

  // Appends without looking for an existing key: for a reader that has already checked.
  void append_unchecked(std::string key, Value value);

  // Defined after Value, which must be complete to compare members.
  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

// A number as read: an exact unsigned integer (non-negative integer text that fits 64 bits), an
// exact signed integer (negative integer text that fits), or a double for everything else.
struct Number {
  std::variant<std::uint64_t, std::int64_t, double> repr;

  bool is_unsigned() const { return repr.index() == 0; }
  bool is_signed() const { return repr.index() == 1; }
  bool is_float() const { return repr.index() == 2; }
  bool is_integer() const { return !is_float(); }
  std::uint64_t as_unsigned() const { return std::get<0>(repr); }
  std::int64_t as_signed() const { return std::get<1>(repr); }
  double as_double() const;  // any representation, converted

  friend bool operator==(const Number& a, const Number& b) { return a.repr == b.repr; }
};

// g++ 12 wrongly takes these scoped enumerators for shadowing the type names above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Kind { Null, Bool, Number, String, Array, Object };
#pragma GCC diagnostic pop

class Value {
 public:
  Value() : data_(nullptr) {}
  Value(std::nullptr_t) : data_(nullptr) {}          // NOLINT
  Value(bool b) : data_(b) {}                         // NOLINT
  Value(Number n) : data_(n) {}                       // NOLINT
  Value(std::uint64_t n) : data_(Number{n}) {}        // NOLINT
  Value(unsigned n) : data_(Number{std::uint64_t{n}}) {}  // NOLINT
  Value(std::int64_t n);                              // NOLINT: non-negative values are stored unsigned
  Value(int n) : Value(std::int64_t{n}) {}            // NOLINT
  Value(double d) : data_(Number{d}) {}               // NOLINT
  Value(std::string s) : data_(std::move(s)) {}       // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT
  Value(const char* s) : data_(std::string(s)) {}     // NOLINT
  Value(Array a) : data_(std::move(a)) {}             // NOLINT
  Value(Object o) : data_(std::move(o)) {}            // NOLINT

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked accessors: call only after testing the kind.
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // Lenient lookups: a missing member, an index out of range or a value of another kind give null.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](std::size_t index) const;

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

inline constexpr std::size_t kMaxDepth = 127;

// What the reader does with a key that appears twice in one object.
enum class DuplicateKeys {
  Replace,  // the later value replaces the earlier one in place (the usual tree semantics)
  Keep,     // both members are kept, in text order, for a caller that must reject duplicates
};

// Incomplete: the text ended inside a string, an array, an object, or before a value was complete.
// Only that class makes a reader that receives bytes in pieces wait for more.
enum class ErrorClass { Incomplete, Other };

struct ParseError {
  ErrorClass error_class = ErrorClass::Other;
  std::string message;  // e.g. "EOF while parsing a value", "trailing characters"
  std::size_t line = 1;   // from 1
  std::size_t column = 0; // from 1; 0 when nothing was read on the line

  // "{message} at line {line} column {column}"
  std::string to_string() const;
};

// Takes the elements of one long list as each completes, so that the list is never held whole as
// a tree. The reader offers it the array that is the value of the first member of a top-level
// object; an array whose elements were taken stays empty in the tree.
class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // The array is the value of this key: true to take its elements.
  virtual bool take_elements_of(std::string_view key) = 0;
  // One complete element, in text order.
  virtual void element(Value element) = 0;

 protected:
  ElementSink() = default;
  ElementSink(const ElementSink&) = default;
  ElementSink& operator=(const ElementSink&) = default;
};

// A resumable reader: bytes may arrive in any number of pieces, and each byte is examined once,
// so reading a text costs time linear in its size however it is split.
class Parser {
 public:
  enum class State {
    NeedMore,  // everything so far is a valid prefix of a text; no complete value yet
    Complete,  // one complete value followed only by whitespace so far
    Failed,    // a definite error; error() tells which
  };

  explicit Parser(std::size_t max_depth = kMaxDepth,
                  DuplicateKeys duplicates = DuplicateKeys::Replace);
  ~Parser();
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;

  // Borrows the sink (null: none) for the elements described above; set before the first piece.
  void set_element_sink(ElementSink* sink);

  // Consumes the piece. After Failed, further pieces are ignored. Running out of memory throws
  // std::bad_alloc (here and in finish()), after which the reader is only fit to be destroyed.
  State feed(std::string_view piece);
  State state() const;

  // Declares the end of the text: the value when complete, else the error (an Incomplete-class
  // error when the text ended early). May be called once.
  Result<Value, ParseError> finish();

  // The error after Failed.
  const ParseError& error() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads one complete text: exactly one value with optional whitespace around it.
Result<Value, ParseError> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// Compact text: no whitespace; the escapes \" \\ \b \t \n \f \r and \u00XX (lower-case hex) for
// other control characters; everything else, '/' and non-ASCII included, copied as UTF-8.
std::string write_compact(const Value& value);
void write_compact(const Value& value, std::string& out);

// The compact form with two-space indentation, "key": value, and [] / {} for empty containers.
std::string write_pretty(const Value& value);

// Stable debug text naming the kind and content: Null, Bool(true), Number(8),
// String("a\"b"), Array [...], Object {...}.
std::string debug_render(const Value& value);

// Appends a JSON string literal (quotes included) with the compact escapes.
void write_string(std::string_view text, std::string& out);

// True when the bytes are valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Where and how a byte string stops being UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;  // bytes before the bad sequence are valid
  std::size_t error_len = 0;    // length of the maximal invalid prefix (1 to 3); 0: cut off at end

  // "invalid utf-8 sequence of {error_len} bytes from index {valid_up_to}" or
  // "incomplete utf-8 byte sequence from index {valid_up_to}"
  std::string to_string() const;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes);

}  // namespace korvanthel::json
