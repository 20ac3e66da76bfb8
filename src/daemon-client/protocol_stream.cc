// SPDX-License-Identifier: LGPL-2.1-or-later
#include "protocol_stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "protocol_decode.h"

namespace korvanthel::protocol_detail {

namespace {

// A user's fields are those of kUserFields, by their indexes there; the group's, in
// declaration order, these.
constexpr std::string_view kGroupFields[] = {"name", "gid", "members"};
// RecordBuilder sizes order_ from its own count, so a field added to this table alone would let
// ordered_ run past that array.
static_assert(std::size(kGroupFields) == RecordBuilder::kGroupFieldCount);
// element_done() shifts 1u by this count to get the mask of a complete user, and a shift by the
// full width of an unsigned is undefined.
static_assert(kUserFieldCount < 32, "the fields read are bits of an unsigned");

// The index must not be -1, which the cast would turn into a huge subscript; callers test field_
// first.
constexpr const UserField<std::string>& user_field_at(int field) {
  return kUserFields<>[static_cast<std::size_t>(field)];
}

// Compared as the constant it is, which the compiler does in a load or two.
template <std::size_t N>
constexpr bool is(std::string_view key, const char (&name)[N]) {
  // N counts the literal's terminating zero, so "uid" has N = 4 and three characters are compared,
  // once the lengths are known to agree.
  return key.size() == N - 1 && std::char_traits<char>::compare(key.data(), name, N - 1) == 0;
}

constexpr int user_field_index(std::string_view name) {
  for (std::size_t i = 0; i < kUserFieldCount; ++i)
    if (kUserFields<>[i].name == name) return static_cast<int>(i);
  return -1;
}

constexpr int kName = user_field_index("name");
constexpr int kUid = user_field_index("uid");
constexpr int kGid = user_field_index("gid");
constexpr int kGecos = user_field_index("gecos");
constexpr int kHomedir = user_field_index("homedir");
constexpr int kShell = user_field_index("shell");

// The field a key names (-1: none), by kUserFields' indexes: the key's length, then the names of
// that length. Tests of the length in turn rather than a switch, which the compiler makes a
// search tree of that decodes users 4% slower.
constexpr int user_field(std::string_view key) {
  const std::size_t length = key.size();
  if (length == 3) return is(key, "uid") ? kUid : is(key, "gid") ? kGid : -1;
  if (length == 4) return is(key, "name") ? kName : -1;
  if (length == 5) return is(key, "gecos") ? kGecos : is(key, "shell") ? kShell : -1;
  if (length == 7) return is(key, "homedir") ? kHomedir : -1;
  return -1;
}

// A field added to kUserFields without a case in user_field() would come back as -1 and be skipped
// like an unknown key; this turns that into a failed build.
constexpr bool user_field_finds_every_field() {
  for (std::size_t i = 0; i < kUserFieldCount; ++i)
    if (user_field(kUserFields<>[i].name) != static_cast<int>(i)) return false;
  return true;
}
static_assert(user_field_finds_every_field(), "a case of user_field for each of kUserFields");

// The results are positions in kGroupFields. begin_array(), fast_scalar() and to_captures() use
// the same literals 0, 1 and 2, so reordering the table means changing them all.
int group_field(std::string_view key) {
  switch (key.size()) {
    case 3: return is(key, "gid") ? 1 : -1;
    case 4: return is(key, "name") ? 0 : -1;
    case 7: return is(key, "members") ? 2 : -1;
    default: return -1;
  }
}

// 4294967295 passes and 4294967296 does not. A number refused here is not yet an error: it sends
// the element to the captures, and the tree decoder words the message.
bool is_u32(const json::Number& number) {
  return number.is_unsigned() && number.as_unsigned() <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

// --- the tokens of one element ------------------------------------------------------------------

bool RecordBuilder::users() const { return list_.of == StreamedList::Of::Users; }

// Valid just for a field whose text pointer to member is set; callers test that pointer first,
// since applying a null one is undefined.
std::string& RecordBuilder::user_text(int field) { return user_.*user_field_at(field).text; }

std::uint32_t& RecordBuilder::user_id(int field) { return user_.*user_field_at(field).id; }

// user_ and group_ keep the values of an earlier element. That does no harm, because a record is
// handed on directly only when seen_ shows that each of its fields was written anew.
void RecordBuilder::begin_element(bool is_object) {
  is_object_ = is_object;
  regular_ = is_object;
  field_ = -1;
  seen_ = 0;
  ordered_ = 0;
  used_ = 0;
  in_items_ = false;
}

RecordBuilder::Capture& RecordBuilder::capture(json::Kind kind) {
  // Slots beyond used_ are left from earlier elements and are reused with their buffers. Growing
  // the vector may move them, so a returned reference holds only until the next capture().
  if (used_ == captures_.size()) captures_.emplace_back();
  Capture& c = captures_[used_++];
  c.field = field_;
  c.kind = kind;
  // Lists are appended to and must start empty. The other members may stay stale, because
  // as_tree() reads just the one that kind selects.
  if (kind == json::Kind::Array) {
    c.items.clear();
    c.bad_item.reset();
  }
  return c;
}

// Leaves the direct path: the fields read so far become captures, in their order.
void RecordBuilder::to_captures() {
  regular_ = false;
  used_ = 0;
  // capture() tags each slot with field_, so the loop borrows it. It is restored afterwards
  // because the caller usually goes on to capture the value of the current field.
  const int field = field_;
  for (int k = 0; k < ordered_; ++k) {
    field_ = order_[k];
    if (users()) {
      if (user_field_at(field_).text != nullptr) {
        capture(json::Kind::String).text = std::move(user_text(field_));
      } else {
        capture(json::Kind::Number).number = json::Number{std::uint64_t{user_id(field_)}};
      }
    } else if (field_ == 0) {
      capture(json::Kind::String).text = std::move(group_.name);
    } else if (field_ == 1) {
      capture(json::Kind::Number).number = json::Number{std::uint64_t{group_.gid}};
    } else {
      // If the members list is still being read, it was the last field entered in order_, so its
      // capture ends up last, where bad_item() and scalar() expect it.
      capture(json::Kind::Array).items = std::move(group_.members);
    }
  }
  field_ = field;
}

void RecordBuilder::begin_object() {
  if (depth_++ == 0) {
    begin_element(true);
    return;
  }
  // Depth 3 inside a list is an item that is itself a container. An empty object stands in for it,
  // as its kind is what gets judged.
  if (in_items_ && depth_ == 3) {
    if (regular_) to_captures();
    bad_item(json::Value(json::Object()));
    return;
  }
  if (depth_ == 2 && field_ >= 0) {
    if (regular_) to_captures();
    // The contents need no storing: key() ignores names below depth 1, and scalar() drops values
    // there while in_items_ is false.
    capture(json::Kind::Object);
  }
}

void RecordBuilder::begin_array() {
  if (depth_++ == 0) {
    // Not a record: judged by its kind alone.
    begin_element(false);
    capture(json::Kind::Array);
    return;
  }
  if (in_items_ && depth_ == 3) {
    if (regular_) to_captures();
    bad_item(json::Value(json::Array()));
    return;
  }
  // This passes over arrays nested deeper, and the value of a key that names no field.
  if (depth_ != 2 || field_ < 0) return;
  in_items_ = true;
  // A group's members list is the one container that stays on the direct path. Its bit is set at
  // the opening bracket, so an empty list counts as read.
  if (regular_ && !users() && field_ == 2) {
    seen_ |= 1u << field_;
    order_[ordered_++] = field_;
    // The vector may still hold strings from an element that was dropped after an error, and
    // scalar() only appends.
    group_.members.clear();
    return;
  }
  if (regular_) to_captures();
  capture(json::Kind::Array);
}

void RecordBuilder::key(std::string_view key) {
  // Names inside a nested object must not replace field_, which still belongs to the element's own
  // member.
  if (depth_ != 1 || !is_object_) return;
  field_ = users() ? user_field(key) : group_field(key);
  // A field given twice leaves the direct path; the rules then name it.
  if (regular_ && field_ >= 0 && (seen_ & (1u << field_)) != 0) to_captures();
}

void RecordBuilder::end() {
  if (--depth_ == 0) {
    element_done();
    return;
  }
  // Back at depth 1 the field's own value has closed. The end of an item nested in a list leaves
  // depth 2, so the strings after it still count as items.
  if (depth_ == 1) in_items_ = false;
}

// A field's value of the field's type, written into the record.
bool RecordBuilder::fast_scalar(json::Kind kind, std::string_view text,
                                const json::Number* number) {
  // A false return has changed neither the record nor seen_ and order_, so to_captures() replays
  // just the earlier fields and the caller captures this value.
  if (users()) {
    if (user_field_at(field_).text != nullptr) {
      if (kind != json::Kind::String) return false;
      user_text(field_).assign(text);
    } else {
      if (number == nullptr || !is_u32(*number)) return false;
      user_id(field_) = static_cast<std::uint32_t>(number->as_unsigned());
    }
  } else if (field_ == 0) {
    if (kind != json::Kind::String) return false;
    group_.name.assign(text);
  } else if (field_ == 1) {
    if (number == nullptr || !is_u32(*number)) return false;
    group_.gid = static_cast<std::uint32_t>(number->as_unsigned());
  } else {
    return false;  // the members must be a list
  }
  // order_ cannot overflow: key() leaves the direct path on a repeated field, so each index is
  // entered at most once.
  seen_ |= 1u << field_;
  order_[ordered_++] = field_;
  return true;
}

void RecordBuilder::bad_item(json::Value placeholder) {
  // The list being read must be the newest capture. That holds because nothing inside a list calls
  // capture() for itself.
  Capture& list = captures_[used_ - 1];
  if (!list.bad_item) list.bad_item = std::move(placeholder);
}

void RecordBuilder::scalar(json::Kind kind, std::string_view text, const json::Number* number,
                           bool boolean) {
  if (depth_ == 0) {
    // An element that is not a record.
    begin_element(false);
  } else if (in_items_ && depth_ == 2) {
    if (kind == json::Kind::String) {
      if (regular_) {
        group_.members.emplace_back(text);
        return;
      }
      Capture& list = captures_[used_ - 1];
      if (!list.bad_item) list.items.emplace_back(text);
      return;
    }
    // For the members ["a", 7, "b"], "a" moves from group_ into the capture, 7 becomes bad_item
    // and "b" is dropped. The decoder then sees ["a", 7] and stops at the same item as in the
    // whole list.
    if (regular_) to_captures();
    bad_item(number != nullptr          ? json::Value(*number)
             : kind == json::Kind::Bool ? json::Value(boolean)
                                        : json::Value());
    return;
  } else if (depth_ != 1 || field_ < 0) {
    return;
  } else if (regular_) {
    if (fast_scalar(kind, text, number)) return;
    to_captures();
  }
  Capture& c = capture(kind);
  if (kind == json::Kind::String) c.text.assign(text);
  if (number != nullptr) c.number = *number;
  c.boolean = boolean;
  // A bare scalar element opens no container, so no end() will follow to finish it.
  if (depth_ == 0) element_done();
}

void RecordBuilder::string(std::string_view text) {
  // A shortcut for the usual case. The depth test matters, as regular_ may be left over from the
  // previous element at depth 0, and list items arrive at depth 2. After a refusal scalar() tries
  // again with the same result.
  if (regular_ && depth_ == 1 && field_ >= 0 && fast_scalar(json::Kind::String, text, nullptr))
    return;
  scalar(json::Kind::String, text, nullptr, false);
}

void RecordBuilder::number(const json::Number& number) {
  if (regular_ && depth_ == 1 && field_ >= 0 && fast_scalar(json::Kind::Number, {}, &number))
    return;
  scalar(json::Kind::Number, {}, &number, false);
}
void RecordBuilder::literal(const json::Value& value) {
  // Null and booleans fit no field's type, so on the direct path they lead to the captures.
  scalar(value.kind(), {}, nullptr, value.is_bool() && value.as_bool());
}

// --- judging an element -------------------------------------------------------------------------

// What was kept, as a tree the record rules judge as they would the whole element.
json::Value RecordBuilder::as_tree() const {
  auto value_of = [](const Capture& c) -> json::Value {
    switch (c.kind) {
      case json::Kind::Null: return json::Value();
      case json::Kind::Bool: return json::Value(c.boolean);
      case json::Kind::Number: return json::Value(c.number);
      case json::Kind::String: return json::Value(std::string_view(c.text));
      case json::Kind::Object: return json::Value(json::Object());
      case json::Kind::Array: {
        json::Array items;
        for (const std::string& item : c.items)
          items.push_back(json::Value(std::string_view(item)));
        if (c.bad_item) items.push_back(*c.bad_item);
        return json::Value(std::move(items));
      }
    }
    return json::Value();
  };
  // An element that is not an object made exactly one capture, with field -1, which must not be
  // used to look up a name.
  if (!is_object_) return value_of(captures_[0]);
  json::Object object;
  // Captures go in by order of arrival, repeated fields included, so that the decoder can tell a
  // duplicate. Slots from used_ on belong to earlier elements.
  for (std::size_t i = 0; i < used_; ++i) {
    const int field = captures_[i].field;
    const std::string_view name = users() ? user_field_at(field).name : kGroupFields[field];
    object.append_unchecked(std::string(name), value_of(captures_[i]));
  }
  return json::Value(std::move(object));
}

void RecordBuilder::element_done() {
  in_items_ = false;
  if (list_.error) return;  // the answer has failed already
  constexpr unsigned kAllUserFields = (1u << kUserFieldCount) - 1;
  constexpr unsigned kAllGroupFields = (1u << std::size(kGroupFields)) - 1;
  const unsigned all = users() ? kAllUserFields : kAllGroupFields;
  // A missing field shows up here: a group with name and gid but no members has seen_ = 3 where 7
  // is needed. It is rebuilt as a tree so that the decoder reports what is absent.
  if (!regular_ || seen_ != all) {
    if (regular_) to_captures();
    list_.add(as_tree());
  } else if (users()) {
    list_.add(std::move(user_));
  } else {
    list_.add(std::move(group_));
  }
}

// --- the list -----------------------------------------------------------------------------------

StreamedList::Of StreamedList::for_key(std::string_view key) {
  if (key == "NssAccounts") return Of::Users;
  if (key == "NssGroups") return Of::Groups;
  // users() and add() treat anything but Users as groups, so `of` must be set to a real list
  // before elements are fed in.
  return Of::Nothing;
}

void StreamedList::add(NssUser user) {
  // With a sink set, `users` stays empty. The sink is borrowed, not owned, and must outlive the
  // reading.
  if (user_sink != nullptr) {
    user_sink->add(std::move(user));
  } else {
    users.push_back(std::move(user));
  }
}

void StreamedList::add(NssGroup group) {
  if (group_sink != nullptr) {
    group_sink->add(std::move(group));
  } else {
    groups.push_back(std::move(group));
  }
}

void StreamedList::add(const json::Value& element) {
  if (error) return;
  if (of == Of::Users) {
    auto user = decode_user(element);
    // Setting `error` makes element_done() and this method ignore the elements that follow, so the
    // first message is the one kept.
    if (!user.ok()) return failed(std::move(user).error());
    add(std::move(user).value());
  } else {
    auto group = decode_group(element);
    if (!group.ok()) return failed(std::move(group).error());
    add(std::move(group).value());
  }
}

void StreamedList::failed(std::string message) {
  // The answer fails as a whole, so what was decoded before is of no more use.
  error = std::move(message);
  // Swapping with an empty temporary gives the memory back, which clear() would not. Records
  // already passed to a sink are not recalled, so its owner has to check `error`.
  std::vector<NssUser>().swap(users);
  std::vector<NssGroup>().swap(groups);
}

}  // namespace korvanthel::protocol_detail
