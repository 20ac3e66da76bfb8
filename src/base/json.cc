// SPDX-License-Identifier: LGPL-2.1-or-later
// The JSON value tree.
#include "base/json.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/utf8.h"

namespace korvanthel::json {

// Packs a JSON value into one 64-bit word: a double is stored as its own bits, while other values
// carry a tag plus a payload that holds either the value itself or the address of a heap node.
// Constructors choose the form, the accessors and the kind test decode it, and copy, assignment
// and release manage the node that the word owns. Arrays hold such words in a raw buffer, or one
// word inside the array itself, and move them as plain bytes. Objects are member lists searched
// from the front.
static_assert(sizeof(Value) == 8);
static_assert(std::endian::native == std::endian::little, "short strings are read in place");

namespace {

const Value& null_value() {
  static const Value kNullValue;
  return kNullValue;
}

// A NaN with the sign bit clear, so its bits cannot be mistaken for a tagged word.
constexpr std::uint64_t kCanonicalNan = 0x7FF8000000000000u;
// Bounds of a signed 48-bit payload, -2^47 to 2^47 - 1; integers outside them go to a heap node.
constexpr std::int64_t kSmallMin = -(std::int64_t{1} << 47);
constexpr std::int64_t kSmallMax = (std::int64_t{1} << 47) - 1;

}  // namespace

// A string too long to be inline: its length, then its bytes.
struct Value::StringNode {
  // Header and text share one block. The text has no terminating NUL, so its length comes only
  // from this field.
  std::size_t size;
  char bytes[1];

  static StringNode* make(std::string_view text) {
    // Raw operator new, because the block is larger than the struct; release() must pair it with
    // raw operator delete, not a delete expression.
    void* memory = ::operator new(offsetof(StringNode, bytes) + text.size());
    auto* node = static_cast<StringNode*>(memory);
    node->size = text.size();
    std::memcpy(node->bytes, text.data(), text.size());
    return node;
  }
  std::string_view view() const { return {bytes, size}; }
};

// Overwrites the word without releasing it, so callers must start from a word that owns no node,
// such as null or the empty-array marker.
void Value::set_pointer(Tag tag, void* p) {
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
  // User-space addresses of 64-bit Linux fit 47 bits; anything else cannot be boxed.
  if ((address & ~kPayload) != 0) std::abort();
  word_ = detail::boxed(tag, address);
}

// Unsigned and double alternatives go to their own constructors. The signed one is handled here
// and keeps its signedness even when it is not negative.
Value::Value(Number n) : word_(kNull) {
  switch (n.repr.index()) {
    case 0: *this = Value(n.as_unsigned()); return;
    case 2: *this = Value(std::get<2>(n.repr)); return;
    default: break;
  }
  const std::int64_t s = n.as_signed();
  if (s >= kSmallMin && s <= kSmallMax) {
    // Masking drops the sign-extension bits that would collide with the tag: -1 becomes the
    // payload 0xFFFFFFFFFFFF, which as_number() extends back to -1.
    word_ = detail::boxed(detail::kSmallSigned, static_cast<std::uint64_t>(s) & kPayload);
  } else {
    set_pointer(detail::kHeapNumber, new Number(n));
  }
}

Value::Value(std::uint64_t n) : word_(kNull) {
  // Up to 281474976710655 (2^48 - 1) the number fits the payload; one more needs a heap node.
  if (n <= kPayload) {
    word_ = detail::boxed(detail::kSmallUnsigned, n);
  } else {
    set_pointer(detail::kHeapNumber, new Number{n});
  }
}

// Non-negative input is stored as unsigned, so 5 gets the same word whether it came in signed or
// unsigned.
Value::Value(std::int64_t n) : word_(kNull) {
  if (n >= 0) {
    *this = Value(static_cast<std::uint64_t>(n));
  } else {
    *this = Value(Number{n});
  }
}

Value::Value(double d) noexcept {
  word_ = std::bit_cast<std::uint64_t>(d);
  if ((word_ & kBoxed) == kBoxed) word_ = kCanonicalNan;  // a negative NaN; only NaN-ness counts
}

Value::Value(std::string_view s) : word_(kNull) {
  if (s.size() <= kShortMax) {
    // The length sits in bits 40 to 47 and the text fills the bytes below, first character lowest:
    // "ab" gives 0x020000006261. More than five characters would overwrite the length, so
    // kShortMax must stay within that.
    std::uint64_t payload = static_cast<std::uint64_t>(s.size()) << 40;
    std::memcpy(&payload, s.data(), s.size());
    word_ = detail::boxed(detail::kShortString, payload);
  } else {
    set_pointer(detail::kHeapString, StringNode::make(s));
  }
}

Value::Value(Array a) : word_(kEmptyArray) {
  // An empty array needs no node: the marker word set in the initializer stands for it.
  if (!a.empty()) set_pointer(detail::kHeapArray, new Array(std::move(a)));
}

Value::Value(Object o) : word_(kEmptyObject) {
  if (!o.empty()) set_pointer(detail::kHeapObject, new Object(std::move(o)));
}

// Deep copy working on bare words. A node is duplicated along with everything beneath it; any
// other word is complete in itself and is copied as it is.
std::uint64_t Value::copy_of(std::uint64_t word) {
  // Borrows the word only to use the accessors; it does not own the node.
  Value source;
  source.word_ = word;
  Value copy;
  if (source.is_boxed()) {
    switch (source.tag()) {
      case detail::kHeapString:
        copy.set_pointer(detail::kHeapString, StringNode::make(source.as_string()));
        break;
      case detail::kHeapArray:
        copy.set_pointer(detail::kHeapArray,
                         new Array(*static_cast<const Array*>(source.pointer())));
        break;
      case detail::kHeapObject:
        copy.set_pointer(detail::kHeapObject,
                         new Object(*static_cast<const Object*>(source.pointer())));
        break;
      case detail::kHeapNumber:
        copy.set_pointer(detail::kHeapNumber,
                         new Number(*static_cast<const Number*>(source.pointer())));
        break;
      default: copy.word_ = word; break;
    }
  } else {
    copy.word_ = word;
  }
  // Both locals give up their words before they are destroyed; otherwise the original's node and
  // the new one would be freed here.
  source.word_ = kNull;
  const std::uint64_t out = copy.word_;
  copy.word_ = kNull;
  return out;
}

Value::Value(const Value& other) : word_(copy_of(other.word_)) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copied before the release, since other may be an element inside this value, as in v =
    // v.as_array()[0].
    const std::uint64_t copy = copy_of(other.word_);
    release();
    word_ = copy;
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    word_ = other.word_;
    other.word_ = kNull;
  }
  return *this;
}

// Frees the node the word owns; deleting an array or object releases its children in turn. Tagged
// words end up null, so a second call frees nothing.
void Value::release() noexcept {
  if (!is_boxed()) return;
  switch (tag()) {
    case detail::kHeapString: ::operator delete(pointer()); break;
    case detail::kHeapArray: delete static_cast<Array*>(pointer()); break;
    case detail::kHeapObject: delete static_cast<Object*>(pointer()); break;
    case detail::kHeapNumber: delete static_cast<Number*>(pointer()); break;
    default: break;
  }
  word_ = kNull;
}

Kind Value::kind() const noexcept {
  if (!is_boxed()) return Kind::Number;
  switch (tag()) {
    case detail::kSpecial:
      // The special tag covers null, the two empty containers and the booleans, so whatever is
      // left after three comparisons is a boolean.
      if (word_ == kNull) return Kind::Null;
      if (word_ == kEmptyArray) return Kind::Array;
      if (word_ == kEmptyObject) return Kind::Object;
      return Kind::Bool;
    case detail::kShortString:
    case detail::kHeapString: return Kind::String;
    case detail::kHeapArray: return Kind::Array;
    case detail::kHeapObject: return Kind::Object;
    default: return Kind::Number;
  }
}

Number Value::as_number() const {
  // An untagged word is a double, so this test comes before tag() is consulted.
  if (!is_boxed()) return Number{std::bit_cast<double>(word_)};
  if (!is_number()) throw std::bad_variant_access();
  switch (tag()) {
    case detail::kSmallUnsigned: return Number{word_ & kPayload};
    case detail::kSmallSigned: {
      // Sign-extends the 48-bit payload.
      const auto raw = static_cast<std::int64_t>((word_ & kPayload) << 16);
      // The left shift put payload bit 47 in the sign position, and this arithmetic shift copies
      // it down: 0xFFFFFFFFFFFE comes back as -2.
      return Number{raw >> 16};
    }
    default: return *static_cast<const Number*>(pointer());
  }
}

// The view of a short string points into this Value itself, so it lasts only while the Value stays
// in place and unchanged; a long string's view points into its heap node.
std::string_view Value::as_string() const {
  if (!is_string()) throw std::bad_variant_access();
  if (tag() == detail::kShortString) {
    const auto* bytes = reinterpret_cast<const char*>(&word_);
    return {bytes, static_cast<std::size_t>((word_ >> 40) & 0xFF)};
  }
  return static_cast<const StringNode*>(pointer())->view();
}

const Array& Value::as_array() const {
  // Shared by all empty arrays read through the const accessor, which therefore never allocates.
  static const Array kEmpty;
  if (word_ == kEmptyArray) return kEmpty;
  if (!is_array()) throw std::bad_variant_access();
  return *static_cast<const Array*>(pointer());
}

Array& Value::as_array() {
  // The caller may add elements, so the marker is replaced by a real node first. The value then
  // keeps a heap array even if it stays empty; kind() and comparison treat both forms alike.
  if (word_ == kEmptyArray) set_pointer(detail::kHeapArray, new Array());
  if (!is_array()) throw std::bad_variant_access();
  return *static_cast<Array*>(pointer());
}

const Object& Value::as_object() const {
  static const Object kEmpty;
  if (word_ == kEmptyObject) return kEmpty;
  if (!is_object()) throw std::bad_variant_access();
  return *static_cast<const Object*>(pointer());
}

Object& Value::as_object() {
  if (word_ == kEmptyObject) set_pointer(detail::kHeapObject, new Object());
  if (!is_object()) throw std::bad_variant_access();
  return *static_cast<Object*>(pointer());
}

// Never throws for a missing key or a non-object but yields the shared null, so lookups can be
// chained. An absent key and an explicit null look the same to the caller.
const Value& Value::operator[](std::string_view key) const {
  if (!is_object()) return null_value();
  const Value* found = as_object().find(key);
  return found != nullptr ? *found : null_value();
}

const Value& Value::operator[](std::size_t index) const {
  if (!is_array() || index >= as_array().size()) return null_value();
  return as_array()[index];
}

bool operator==(const Value& a, const Value& b) {
  const Kind kind = a.kind();
  if (kind != b.kind()) return false;
  switch (kind) {
    case Kind::Null: return true;
    // Each boolean has a single word, so comparing words is enough; numbers, strings and
    // containers may live on the heap and are compared by content.
    case Kind::Bool: return a.word_ == b.word_;
    case Kind::Number: return a.as_number() == b.as_number();
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: return a.as_array() == b.as_array();
    case Kind::Object: return a.as_object() == b.as_object();
  }
  return false;
}

// --- arrays -----------------------------------------------------------------------------------

Array::Array(std::initializer_list<Value> values) {
  reserve(values.size());
  for (const Value& value : values) push_back(value);
}

Array::Array(const Array& other) {
  reserve(other.size_);
  for (const Value& value : other) push_back(value);
}

// Moves the elements of `other` in; this array holds none.
void Array::take(Array& other) noexcept {
  size_ = other.size_;
  capacity_ = other.capacity_;
  if (other.is_inline()) {
    std::memcpy(inline_, other.inline_, sizeof inline_);  // a value's word moves with its bytes
    data_ = inline_slot();
  } else {
    data_ = other.data_;
  }
  // The source must forget its elements, as their words now belong here and would otherwise be
  // released twice.
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

void Array::release() noexcept {
  clear();
  // The inline slot is part of the array and must not reach free(); a null buffer may.
  if (!is_inline()) std::free(data_);
  data_ = nullptr;
  capacity_ = 0;
}

Array::Array(Array&& other) noexcept { take(other); }

Array& Array::operator=(const Array& other) {
  if (this != &other) {
    // The copy is complete before the old elements are released, so other may be nested inside
    // this array.
    Array copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

Array::~Array() { release(); }

// A value is one word that nothing points into, so its bytes may move: realloc can then grow a
// large array by remapping its pages instead of copying them, and the peak stays near the size.
void Array::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // The capacity is stored in 32 bits.
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  // A first single element lives in the array itself, without an allocation.
  if (capacity == 1 && data_ == nullptr) {
    data_ = inline_slot();
    capacity_ = 1;
    return;
  }
  // The inline slot is not a heap block, so leaving it takes malloc and a byte copy. With no
  // buffer yet, realloc of null acts as malloc.
  void* grown = is_inline() ? std::malloc(capacity * sizeof(Value))
                            : std::realloc(static_cast<void*>(data_), capacity * sizeof(Value));
  // A failed realloc leaves the old block valid, and nothing has been changed yet.
  if (grown == nullptr) throw std::bad_alloc();
  if (is_inline() && size_ > 0) std::memcpy(grown, inline_, sizeof inline_);
  data_ = static_cast<Value*>(grown);
  capacity_ = static_cast<std::uint32_t>(capacity);
}

// Taking the value by value keeps it valid when the buffer moves, even if it was copied from this
// same array. Capacity grows 1, 4, 6, 9, 13.
void Array::push_back(Value value) {
  if (size_ == capacity_)
    reserve(capacity_ == 0 ? 1 : capacity_ < 4 ? 4 : capacity_ + capacity_ / 2);
  new (data_ + size_) Value(std::move(value));
  ++size_;
}

// Keeps the buffer and its capacity for reuse; release() is what gives them up.
void Array::clear() noexcept {
  for (std::size_t i = 0; i < size_; ++i) data_[i].~Value();
  size_ = 0;
}

void Array::shrink_to_fit() {
  if (size_ == capacity_ || is_inline()) return;
  if (size_ <= 1) {
    // Back into the array itself.
    Value* heap = data_;
    // The last element must be copied out before its block is freed.
    if (size_ == 1) std::memcpy(inline_, static_cast<void*>(heap), sizeof inline_);
    data_ = size_ == 1 ? inline_slot() : nullptr;
    capacity_ = size_;
    std::free(heap);
    return;
  }
  // With two or more elements, a failed realloc is harmless: the old block and capacity stay in
  // use.
  if (void* shrunk = std::realloc(static_cast<void*>(data_), size_ * sizeof(Value))) {
    data_ = static_cast<Value*>(shrunk);
    capacity_ = size_;
  }
}

bool operator==(const Array& a, const Array& b) {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (!(a.data_[i] == b.data_[i])) return false;
  }
  return true;
}

// --- objects ----------------------------------------------------------------------------------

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

// Skips the duplicate scan, so the caller must know the key is new: find() returns the first match
// and would hide a later duplicate.
void Object::append_unchecked(std::string key, Value value) {
  members_.emplace_back(std::move(key), std::move(value));
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Number::as_double() const {
  switch (repr.index()) {
    case 0: return static_cast<double>(std::get<0>(repr));
    case 1: return static_cast<double>(std::get<1>(repr));
    default: return std::get<2>(repr);
  }
}

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) { return utf8::validate(bytes); }

}  // namespace korvanthel::json
