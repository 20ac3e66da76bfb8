// SPDX-License-Identifier: LGPL-2.1-or-later
// The one JSON component of the system: a value tree, a strict RFC 8259 reader that can be fed
// in pieces, and the compact, pretty and diagnostic writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"

namespace korvanthel::json {

class Value;
class Array;
class Object;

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

namespace detail {
// Boxed words: the top 13 bits set, then a 3-bit tag, then 48 bits of payload.
inline constexpr std::uint64_t kBoxed = std::uint64_t{0x1FFF} << 51;
inline constexpr std::uint64_t kPayload = (std::uint64_t{1} << 48) - 1;
enum Tag : std::uint64_t {
  kSpecial = 0,    // payload: null, false, true, empty array or empty object
  kSmallUnsigned,  // payload: the value
  kSmallSigned,    // payload: the value in 48-bit two's complement
  kShortString,    // payload: up to 5 bytes, then the length in the sixth byte
  kHeapString,     // payload: pointer to a string node
  kHeapArray,      // payload: pointer to an Array
  kHeapObject,     // payload: pointer to an Object
  kHeapNumber,     // payload: pointer to a Number
};
constexpr std::uint64_t boxed(Tag tag, std::uint64_t payload) {
  return kBoxed | tag << 48 | payload;
}
}  // namespace detail

// One machine word per value, so that a frame of many small values stays a small multiple of
// its text: doubles are stored as themselves, every other value in the bit patterns of negative
// quiet NaNs (which are folded into the positive one): null, booleans, empty containers,
// integers of up to 48 bits and strings of up to 5 bytes inline, anything larger behind a
// pointer it owns. Copies are deep.
class Value {
 public:
  Value() noexcept : word_(kNull) {}
  Value(std::nullptr_t) noexcept : word_(kNull) {}       // NOLINT
  Value(bool b) noexcept : word_(b ? kTrue : kFalse) {}  // NOLINT
  Value(Number n);                                       // NOLINT
  Value(std::uint64_t n);                                // NOLINT
  Value(unsigned n) : Value(std::uint64_t{n}) {}         // NOLINT
  Value(std::int64_t n);                    // NOLINT: non-negative values are stored unsigned
  Value(int n) : Value(std::int64_t{n}) {}  // NOLINT
  Value(double d) noexcept;                 // NOLINT
  Value(std::string_view s);                // NOLINT
  Value(const std::string& s) : Value(std::string_view(s)) {}  // NOLINT
  Value(const char* s) : Value(std::string_view(s)) {}         // NOLINT
  Value(Array a);                                              // NOLINT
  Value(Object o);                                             // NOLINT

  Value(const Value& other);
  Value(Value&& other) noexcept : word_(other.word_) { other.word_ = kNull; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  Kind kind() const noexcept;
  bool is_null() const { return word_ == kNull; }
  bool is_bool() const { return word_ == kTrue || word_ == kFalse; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Checked accessors: call only after testing the kind (another kind throws
  // std::bad_variant_access).
  bool as_bool() const {
    if (!is_bool()) throw std::bad_variant_access();
    return word_ == kTrue;
  }
  Number as_number() const;
  // Valid while this value lives unchanged.
  std::string_view as_string() const;
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Lenient lookups: a missing member, an index out of range or a value of another kind give null.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](std::size_t index) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Tag = detail::Tag;
  static constexpr std::uint64_t kBoxed = detail::kBoxed;
  static constexpr std::uint64_t kPayload = detail::kPayload;
  static constexpr std::uint64_t kNull = detail::boxed(detail::kSpecial, 0);
  static constexpr std::uint64_t kFalse = detail::boxed(detail::kSpecial, 1);
  static constexpr std::uint64_t kTrue = detail::boxed(detail::kSpecial, 2);
  static constexpr std::uint64_t kEmptyArray = detail::boxed(detail::kSpecial, 3);
  static constexpr std::uint64_t kEmptyObject = detail::boxed(detail::kSpecial, 4);
  static constexpr std::size_t kShortMax = 5;

  struct StringNode;

  bool is_boxed() const { return (word_ & kBoxed) == kBoxed; }
  Tag tag() const { return static_cast<Tag>((word_ >> 48) & 7); }
  void* pointer() const {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word_ & kPayload));
  }
  void set_pointer(Tag tag, void* p);
  void release() noexcept;
  static std::uint64_t copy_of(std::uint64_t word);

  std::uint64_t word_;
};

// The elements of an array, in order. Growth reallocates in place where it can, which Value's
// one-word form allows (a value holds no pointer to itself).
class Array {
 public:
  Array() noexcept {}
  Array(std::initializer_list<Value> values);
  Array(const Array& other);
  Array(Array&& other) noexcept;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Value* begin() const { return data_; }
  const Value* end() const { return data_ + size_; }
  Value* begin() { return data_; }
  Value* end() { return data_ + size_; }
  const Value& operator[](std::size_t i) const { return data_[i]; }
  Value& operator[](std::size_t i) { return data_[i]; }
  const Value& back() const { return data_[size_ - 1]; }
  Value& back() { return data_[size_ - 1]; }

  void reserve(std::size_t capacity);
  void push_back(Value value);
  template <class... Args>
  Value& emplace_back(Args&&... args) {
    Value made(std::forward<Args>(args)...);
    push_back(std::move(made));
    return back();
  }
  void clear() noexcept;
  // Gives back the unused capacity.
  void shrink_to_fit();

  friend bool operator==(const Array& a, const Array& b);

 private:
  Value* inline_slot() { return reinterpret_cast<Value*>(inline_); }
  bool is_inline() const { return data_ == reinterpret_cast<const Value*>(inline_); }
  void take(Array& other) noexcept;
  void release() noexcept;

  // One element is kept in the array itself, so that a one-element array in a tree costs one
  // allocation; more go to the heap.
  Value* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  alignas(Value) unsigned char inline_[sizeof(std::uint64_t)];
};

// Members keep insertion order (the order of the text when parsed); inserting an existing key
// replaces its value in place. Lookup is linear: objects on this system's wires are small.
class Object {
 public:
  using Member = std::pair<std::string, Value>;

  Object() = default;
  // Takes members whose keys a reader has already checked.
  explicit Object(std::vector<Member> members) : members_(std::move(members)) {}

  // Inserts or replaces in place; returns a reference to the stored value.
  Value& insert(std::string key, Value value);
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

  std::vector<Member>::const_iterator begin() const { return members_.begin(); }
  std::vector<Member>::const_iterator end() const { return members_.end(); }

  // Appends without looking for an existing key: for a reader that has already checked.
  void append_unchecked(std::string key, Value value);

  friend bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

 private:
  std::vector<Member> members_;
};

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
  std::string message;     // e.g. "EOF while parsing a value", "trailing characters"
  std::size_t line = 1;    // from 1
  std::size_t column = 0;  // from 1; 0 when nothing was read on the line

  // "{message} at line {line} column {column}"
  std::string to_string() const;
};

// Takes the elements of one long list as each completes, so that the list is never held whole as
// a tree. The reader offers it the array that is the value of the first member of a top-level
// object; an array whose elements were taken stays empty in the tree.
class ValueEvents;

class ElementSink {
 public:
  virtual ~ElementSink() = default;
  // The array is the value of this key: true to take its elements.
  virtual bool take_elements_of(std::string_view key) = 0;
  // One complete element, in text order.
  virtual void element(Value element) = 0;
  // A receiver of the tokens of the elements, to build them without a tree; null: element()
  // gets each as a value. Asked when an array's elements are taken.
  virtual ValueEvents* element_events() { return nullptr; }

 protected:
  ElementSink() = default;
  ElementSink(const ElementSink&) = default;
  ElementSink& operator=(const ElementSink&) = default;
};

// The tokens of values in text order, for a receiver that builds its own records instead of a
// tree. Strings are valid only during the call.
class ValueEvents {
 public:
  virtual ~ValueEvents() = default;
  virtual void begin_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end() = 0;  // of the innermost open array or object
  virtual void string(std::string_view text) = 0;
  virtual void number(const Number& number) = 0;
  virtual void literal(const Value& value) = 0;  // null, true or false

 protected:
  ValueEvents() = default;
  ValueEvents(const ValueEvents&) = default;
  ValueEvents& operator=(const ValueEvents&) = default;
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

// Where and how a byte string stops being UTF-8.
using utf8::Utf8Error;
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

}  // namespace korvanthel::json
